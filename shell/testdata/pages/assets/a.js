// Helpers a browser test drives through page.evaluate(): calls, rejections and events as plain data.
const shell = window.__ULVO_SHELL__;
const received = [];
let unlisten = null;

window.fixture = {
  received,
  // {ok: true, value} or {ok: false, error, type}: the rejection as the page sees it.
  async call(cmd, args) {
    try {
      return { ok: true, value: await shell.invoke(cmd, args) };
    } catch (e) {
      return { ok: false, error: e, type: typeof e };
    }
  },
  async listen(event) {
    unlisten = await shell.listen(event, (e) => received.push(e));
    return true;
  },
  async unlisten() {
    if (!unlisten) return false;
    await unlisten();
    unlisten = null;
    return true;
  },
};
document.documentElement.dataset.fixture = "ready";
