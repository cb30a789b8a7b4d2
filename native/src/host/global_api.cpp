// The page-global API object and the framework's built-in command keys.
//
// window.__QIRON__ is a thin layer over the internal bridge: the page calls
// commands through core.invoke, listens for native events through
// event.listen (the listener is registered with the host so that it only
// hears events sent after the registration reached it), and reaches its
// own window's close and destroy, which the permissions refuse.
#include "host.h"

namespace qiron_host {

const std::string& global_api_script() {
  static const std::string script = R"JS((function () {
  'use strict';
  var ipc = window.__QIRON_IPC__;
  if (!ipc || Object.prototype.hasOwnProperty.call(window, '__QIRON__')) return;

  function invoke(cmd, args) {
    return ipc.invoke(cmd, args);
  }

  function listen(event, handler) {
    var callback;
    try {
      callback = ipc.register(handler);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return invoke('plugin:event|listen', { event: event, handler: callback }).then(function (eventId) {
      var active = true;
      return function unlisten() {
        if (!active) return Promise.resolve();
        active = false;
        ipc.unregister(callback);
        return invoke('plugin:event|unlisten', { event: event, eventId: eventId });
      };
    }, function (e) {
      ipc.unregister(callback);
      throw e;
    });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload });
  }

  function currentWindow() {
    var label = ipc.label;
    return Object.freeze({
      label: label,
      close: function () { return invoke('plugin:window|close', { label: label }); },
      destroy: function () { return invoke('plugin:window|destroy', { label: label }); }
    });
  }

  Object.defineProperty(window, '__QIRON__', {
    value: Object.freeze({
      core: Object.freeze({ invoke: invoke }),
      event: Object.freeze({ listen: listen, emit: emit }),
      window: Object.freeze({ getCurrentWindow: currentWindow })
    })
  });
})();
)JS";
  return script;
}

const std::vector<std::string>& builtin_command_keys() {
  static const std::vector<std::string> keys = {
      "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
      "plugin:event|emit_to", "plugin:window|close",  "plugin:window|destroy",
  };
  return keys;
}

}  // namespace qiron_host
