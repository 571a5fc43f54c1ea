// Scripts the host adds to the page before any of the page's own scripts run.
#pragma once

namespace sondrel::host::scripts {

// The bridge: one promise per call; the reply "[ok, value]" resolves with the answer record or rejects
// with the plain text (or, for a credential that is not stored, the {code, message} object as it is),
// never an Error object. `closeWindow` closes the window without asking the page again: the page calls
// it once the user agreed to close.
inline constexpr const char* kBridge = R"js((() => {
  const channel = window.webkit.messageHandlers.sondrel;
  const invoke = (command, args = {}) => {
    let message;
    try {
      const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      message = JSON.stringify(bytes ? { command, bytes: true } : { command, args });
    } catch (error) {
      return Promise.reject(String(error));
    }
    return channel.postMessage(message).then((reply) => {
      const [ok, value] = JSON.parse(reply);
      if (ok) return value;
      throw value;
    });
  };
  const closeWindow = () => window.webkit.messageHandlers.sondrelWindow.postMessage('close');
  Object.defineProperty(window, '__SONDREL__', { value: Object.freeze({ invoke, closeWindow }) });
})();)js";

// The link opener: a click that would leave the page (target "_blank", or Ctrl or Shift held) on an
// http, https, mailto or tel link is handed to the opener instead of navigating.
inline constexpr const char* kOpener = R"js((() => {
  const external = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!link || !(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href, window.location.href);
    } catch {
      return;
    }
    if (!external.has(url.protocol)) return;
    event.preventDefault();
    window.__SONDREL__.invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
})();)js";

}  // namespace sondrel::host::scripts
