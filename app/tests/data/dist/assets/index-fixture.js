// The fixture page: records what the policy allowed and answers the window tests.
window.bundleRan = true;
const injected = document.createElement('script');
injected.textContent = 'window.injectedInlineRan = true;';
document.head.appendChild(injected);
try {
  window.evalRan = eval('true');
} catch (e) {
  window.evalRan = false;
}
window.events = [];
window.__brimwickEvent = (name, payload) => window.events.push({ name, payload });
function post(name, args) {
  return window.webkit.messageHandlers.bridge.postMessage({ name, args });
}
window.call = (name, args) =>
  post(name, args || {}).then(
    (value) => ({ ok: value }),
    (error) => ({ error: typeof error === 'string' ? error : String(error && error.message) }),
  );
document.getElementById('root').textContent = 'fixture';
