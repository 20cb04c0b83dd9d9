// Says whether the shell's bridge reached this page.
const state = document.getElementById('shell-state');
if (state) {
  state.textContent = globalThis.__ULVO_SHELL__ ? 'Connected to the shell.' : 'No shell in this page.';
}
