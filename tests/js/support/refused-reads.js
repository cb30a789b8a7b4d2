// localStorage refuses reads to a page in some states (a SecurityError thrown
// by getItem). `refuseReads(window, refused)` makes getItem throw for every key
// that `refused(key)` accepts, with one DOMException (`refusal`), until
// `undo()`.
'use strict';

function refuseReads(window, refused) {
  const proto = window.Storage.prototype;
  const getItem = proto.getItem;
  const refusal = new window.DOMException('The operation is insecure.', 'SecurityError');
  proto.getItem = function (k) { if (refused(k)) throw refusal; return getItem.call(this, k); };
  return { refusal, undo: () => { proto.getItem = getItem; } };
}

module.exports = { refuseReads };
