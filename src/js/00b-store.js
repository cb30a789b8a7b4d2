// In-memory store of the journal: the trades of every account, the account
// list, the selected account, a readiness flag and a revision counter that
// every trade change bumps. Pages read it synchronously. `replaceAllTrades`
// and `saveAccounts` write through the services facade and change memory only
// once the write succeeded. `setTrades` changes memory alone: its callers have
// saved already, or (the trades page's import finish) show the new list while
// their save runs and put the old one back when it fails, so there memory
// runs ahead of storage until that save settles.
(function () {
  'use strict';

  var state = {
    trades: [],
    accounts: [],
    selectedAccountId: null,
    ready: false,
    revision: 0,
  };
  var listeners = { change: [] };

  function copyList(list) {
    return Array.isArray(list) ? list.slice() : [];
  }

  function emit(name, detail) {
    var fns = (listeners[name] || []).slice();
    for (var i = 0; i < fns.length; i++) {
      try { fns[i](detail); } catch (e) { console.error('[QIRON] store listener failed', e); }
    }
  }

  function raiseTradesChanged(reason, extra) {
    try {
      var detail = Object.assign({ reason: reason, revision: state.revision }, extra || {});
      window.dispatchEvent(new window.CustomEvent('qiron-trades-changed', { detail: detail }));
    } catch (e) {
      console.warn('[QIRON] qiron-trades-changed not raised', e);
    }
  }

  function commitTrades(list, reason, extra) {
    state.trades = copyList(list);
    state.revision += 1;
    emit('change', { type: 'trades', reason: reason, revision: state.revision });
    raiseTradesChanged(reason, extra);
  }

  function on(name, fn) {
    if (typeof fn !== 'function') return function () {};
    (listeners[name] = listeners[name] || []).push(fn);
    return function () { off(name, fn); };
  }

  function off(name, fn) {
    var fns = listeners[name];
    if (!fns) return;
    var i = fns.indexOf(fn);
    if (i >= 0) fns.splice(i, 1);
  }

  function getTrades(scope) {
    if (scope === undefined || scope === null || scope === 'all') return copyList(state.trades);
    var id = String(scope);
    return state.trades.filter(function (t) { return t && String(t.accountId) === id; });
  }

  function services() {
    var s = window.QironServices;
    return s && typeof s === 'object' ? s : null;
  }

  async function replaceAllTrades(list) {
    var svc = services();
    if (!svc || !svc.trades || typeof svc.trades.replaceAll !== 'function') {
      throw new Error('QironServices unavailable');
    }
    // A non-list goes on as it is, for the one whole-list write to refuse:
    // taken for an empty list, it would erase the journal.
    var saved = await svc.trades.replaceAll(Array.isArray(list) ? list.slice() : list);
    commitTrades(saved, 'setTrades');
    return copyList(state.trades);
  }

  function setTrades(list) {
    commitTrades(list, 'setTrades');
    return copyList(state.trades);
  }

  function upsertTrade(trade) {
    if (!trade) return copyList(state.trades);
    var next = copyList(state.trades);
    var at = -1;
    for (var i = 0; i < next.length; i++) {
      var t = next[i];
      if (t && String(t.id) === String(trade.id) && String(t.accountId) === String(trade.accountId)) { at = i; break; }
    }
    if (at >= 0) next[at] = trade; else next.push(trade);
    commitTrades(next, 'upsertTrade', { id: trade.id, accountId: trade.accountId });
    return copyList(state.trades);
  }

  function setAccounts(list) {
    state.accounts = copyList(list);
    emit('change', { type: 'accounts', revision: state.revision });
    return copyList(state.accounts);
  }

  async function saveAccounts(list) {
    var svc = services();
    if (!svc) throw new Error('QironServices unavailable');
    var accounts = copyList(list);
    if (svc.accounts && typeof svc.accounts.replaceAll === 'function') {
      var saved = await svc.accounts.replaceAll(accounts);
      if (Array.isArray(saved)) accounts = saved;
    } else {
      if (!window.storage || typeof window.storage.set !== 'function') throw new Error('storage unavailable');
      await window.storage.set('accounts', accounts);
    }
    return setAccounts(accounts);
  }

  function setSelectedAccountId(id) {
    state.selectedAccountId = id === undefined ? null : id;
    emit('change', { type: 'selectedAccount', revision: state.revision });
  }

  // Called once by the shell after it has loaded accounts and trades from
  // storage at start-up.
  function hydrate(data) {
    var d = data || {};
    if (Array.isArray(d.accounts)) state.accounts = d.accounts.slice();
    if (d.selectedAccountId !== undefined) state.selectedAccountId = d.selectedAccountId;
    state.ready = true;
    commitTrades(Array.isArray(d.trades) ? d.trades : state.trades, 'hydrate');
  }

  function getState() {
    return {
      trades: copyList(state.trades),
      accounts: copyList(state.accounts),
      selectedAccountId: state.selectedAccountId,
      ready: state.ready,
      revision: state.revision,
    };
  }

  window.QironStore = {
    getTrades: getTrades,
    getAccounts: function () { return copyList(state.accounts); },
    getState: getState,
    getRevision: function () { return state.revision; },
    setTrades: setTrades,
    replaceAllTrades: replaceAllTrades,
    upsertTrade: upsertTrade,
    setAccounts: setAccounts,
    saveAccounts: saveAccounts,
    setSelectedAccountId: setSelectedAccountId,
    hydrate: hydrate,
    on: on,
    off: off,
    subscribe: function (fn) { return on('change', fn); },
  };
})();
