// The one fake of the native side for browser tests: answers commands from a table,
// records every call, and delivers events through the page's entry point.
(() => {
  const config = window.__fakeConfig || {};
  const fake = {
    calls: [],
    answers: Object.assign(
      {
        load_ui_state: {},
        save_ui_state: null,
        set_language: null,
        get_snapshot: null,
        get_reminders: [],
        get_plan: null,
        get_widget: false,
        feedback_context: null,
        outbox: [],
        update_status: { kind: 'upToDate' },
        set_pinned: null,
        set_tray_tooltip: null,
      },
      config.answers || {},
    ),
    failures: Object.assign({}, config.failures || {}),
    nextEventId: 1,
  };
  window.__fake = fake;
  const handler = {
    postMessage(message) {
      fake.calls.push(JSON.parse(JSON.stringify(message)));
      const name = message.name;
      if (name === 'event|listen') return Promise.resolve(fake.nextEventId++);
      if (name === 'event|unlisten') return Promise.resolve(null);
      if (Object.prototype.hasOwnProperty.call(fake.failures, name)) return Promise.reject(fake.failures[name]);
      if (Object.prototype.hasOwnProperty.call(fake.answers, name)) {
        return Promise.resolve(JSON.parse(JSON.stringify(fake.answers[name])));
      }
      return Promise.reject('Command ' + name + ' not found');
    },
  };
  window.webkit = { messageHandlers: { bridge: handler } };
  window.__emit = (name, payload) => window.__brimwickEvent(name, payload);
})();
