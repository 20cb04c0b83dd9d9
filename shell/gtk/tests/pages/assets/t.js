// Helpers the desktop test calls through the web view: calls, rejections and events as plain data.
const shell = window.__ULVO_SHELL__;
const received = [];
window.t = {
  received,
  async call(cmd, args) {
    try {
      return { ok: true, value: await shell.invoke(cmd, args) };
    } catch (e) {
      return { ok: false, error: e, type: typeof e };
    }
  },
  async listen(event) {
    await shell.listen(event, (e) => received.push(e));
    return true;
  },
};
document.documentElement.dataset.module = "loaded";
