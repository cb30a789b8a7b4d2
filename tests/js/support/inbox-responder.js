// Answers the native bridge commands from a real folder, the way the native
// core answers them: the same name rule, size limits, listing from directory
// entries (no link followed), modification times in whole milliseconds,
// byte-order-mark decoding and the same error texts. Tests install it as the
// page's internal IPC bridge so the page module reads real files.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const INBOX_MAX = 33554432;
const SHOT_MAX = 8388608;

function isValidInboxFileName(name) {
  if (typeof name !== 'string') return false;
  const bytes = Buffer.byteLength(name, 'utf8');
  if (bytes < 6 || bytes > 160) return false;
  if (!name.endsWith('.jsonl')) return false;
  if (name.includes('..') || name.includes('/')) return false;
  return /^[A-Za-z0-9._-]+$/.test(name);
}

function osError(e) { return `${e.message} (os error ${e.errno !== undefined ? Math.abs(e.errno) : 0})`; }

function decode(buf) {
  if (buf.length >= 3 && buf[0] === 0xef && buf[1] === 0xbb && buf[2] === 0xbf) {
    return new TextDecoder('utf-8').decode(buf.subarray(3));
  }
  if (buf.length >= 2 && (buf[0] === 0xff && buf[1] === 0xfe || buf[0] === 0xfe && buf[1] === 0xff)) {
    const le = buf[0] === 0xff;
    let body = buf.subarray(2);
    body = body.subarray(0, body.length - (body.length % 2));
    return new TextDecoder(le ? 'utf-16le' : 'utf-16be').decode(body);
  }
  return new TextDecoder('utf-8').decode(buf);
}

function readEaTextFile(p) {
  let st;
  try { st = fs.statSync(p); } catch (e) { throw `stat: ${osError(e)}`; }
  if (st.size > INBOX_MAX) throw 'EA inbox file too large';
  let buf;
  try { buf = fs.readFileSync(p); } catch (e) { throw `read EA inbox: ${osError(e)}`; }
  return decode(buf);
}

function byteCompare(a, b) { return Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8')); }

// filesDir stands for the terminals' common files folder; the inbox is its
// sub-folder QIRON. options.running answers the terminal check (true/false,
// or 'error' for a check that cannot run); options.unavailable lists commands
// that fail as if the native side could not answer them.
function createInboxResponder(filesDir, options = {}) {
  const inbox = path.join(filesDir, 'QIRON');
  const calls = [];
  const state = { running: options.running !== undefined ? options.running : true, unavailable: new Set(options.unavailable || []) };

  const commands = {
    qiron_mt_ea_inbox_path() { return path.join(inbox, 'closed-trades.jsonl'); },
    qiron_mt_ea_inbox_read() {
      const p = path.join(inbox, 'closed-trades.jsonl');
      try { fs.statSync(p); } catch (_) { return ''; }
      return readEaTextFile(p);
    },
    qiron_mt_ea_inbox_list() {
      try { fs.statSync(inbox); } catch (_) { return []; }
      let entries;
      try { entries = fs.readdirSync(inbox, { withFileTypes: true }); } catch (e) { throw `read_dir: ${osError(e)}`; }
      const out = [];
      for (const d of entries) {
        if (!d.isFile() || !isValidInboxFileName(d.name)) continue;
        let st;
        try { st = fs.lstatSync(path.join(inbox, d.name)); } catch (_) { continue; }
        out.push({ name: d.name, size: st.size, modified_ms: Math.max(0, Math.trunc(st.mtimeMs)) });
      }
      return out.sort((a, b) => byteCompare(a.name, b.name));
    },
    qiron_mt_ea_inbox_read_file(args) {
      const name = args && args.name;
      if (!isValidInboxFileName(name)) throw 'invalid inbox file name';
      const p = path.join(inbox, name);
      try { fs.statSync(p); } catch (_) { return ''; }
      return readEaTextFile(p);
    },
    qiron_mt_ea_read_shot(args) {
      let rel = String((args && args.relPath) || '').trim().replace(/\//g, '\\');
      const len = Buffer.byteLength(rel, 'utf8');
      if (!rel || len > 240 || rel.includes('..')) throw 'invalid shot path';
      const up = rel.toUpperCase();
      if (!(up === 'QIRON' || up.startsWith('QIRON\\'))) throw 'shot path must be under QIRON';
      const low = rel.toLowerCase();
      if (!/\.(png|jpg|jpeg)$/.test(low)) throw 'unsupported image type';
      if (!/^[A-Za-z0-9._\\-]+$/.test(rel)) throw 'invalid shot path chars';
      const p = path.join(filesDir, ...rel.split('\\'));
      let st;
      try { st = fs.statSync(p); } catch (_) { throw 'screenshot not found'; }
      if (!st.isFile()) throw 'screenshot not found';
      if (st.size > SHOT_MAX) throw 'screenshot too large';
      const bytes = fs.readFileSync(p);
      return `data:${low.endsWith('.png') ? 'image/png' : 'image/jpeg'};base64,${bytes.toString('base64')}`;
    },
    qiron_mt_is_running() {
      if (state.running === 'error') throw 'tasklist failed: program not found (os error 2)';
      return state.running === true;
    },
  };

  async function invoke(cmd, args) {
    calls.push({ cmd, args });
    if (state.unavailable.has(cmd) || !commands[cmd]) throw `unknown command ${cmd}`;
    // Structured clone stands in for the JSON trip of the real channel.
    return JSON.parse(JSON.stringify(commands[cmd](args || {})));
  }

  return { invoke, calls, state, inbox, names: Object.keys(commands) };
}

module.exports = { createInboxResponder, isValidInboxFileName, decode };
