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
// links in bands 100 pixels high, for the click tests
for (const [id, href, top] of [
  ['web', 'https://example.com/page', 100],
  ['file', 'file:///etc/hostname', 300],
  ['companion', 'zedodo://issue/1', 500],
]) {
  const a = document.createElement('a');
  a.id = id;
  a.href = href;
  a.textContent = id;
  a.style.cssText = `position:absolute;left:0;top:${top}px;width:420px;height:100px;display:block;color:white`;
  document.body.appendChild(a);
}
