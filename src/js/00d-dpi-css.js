// Desktop-layout hardening: marks the document as running inside the desktop
// shell so that the stylesheet and the storage layer can tell the shell from a
// browser preview. The host page sets the same class before any module runs;
// this module repeats it for pages that were opened without that inline step.
(function () {
  'use strict';

  var HOST_CLASS = 'qiron-desktop-host';

  function hasHostObjects() {
    try {
      var api = window.__QIRON__;
      var ipc = window.__QIRON_IPC__;
      return !!((api && api.core && typeof api.core.invoke === 'function') ||
        (ipc && typeof ipc.invoke === 'function'));
    } catch (e) {
      return false;
    }
  }

  // A web view that names the product in its user-agent text counts as the
  // shell too. Our own backends set no such text today (the host objects
  // above are what marks them); phones and tablets never get the desktop
  // layout.
  function userAgentNamesHost() {
    try {
      var ua = String((window.navigator && window.navigator.userAgent) || '');
      if (!/\bQIRON\b/i.test(ua)) return false;
      return !/Android|iPhone|iPad|iPod|Mobile|Tablet/i.test(ua);
    } catch (e) {
      return false;
    }
  }

  function markDesktopHost() {
    if (!hasHostObjects() && !userAgentNamesHost()) return false;
    var doc = window.document;
    if (doc.documentElement) doc.documentElement.classList.add(HOST_CLASS);
    if (doc.body) {
      doc.body.classList.add(HOST_CLASS);
    } else {
      doc.addEventListener('DOMContentLoaded', function () {
        if (doc.body) doc.body.classList.add(HOST_CLASS);
      });
    }
    return true;
  }

  try {
    markDesktopHost();
  } catch (e) {
    console.warn('[QIRON] desktop layout class not set', e);
  }
})();
