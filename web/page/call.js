// One call: the door's bytes (UTF-8) into an 80x25 terminal, the caller's
// keys back as an ANSI-BBS terminal sends them.
(function () {
  'use strict';
  // The PC's sixteen colours, in the order of the ANSI colour numbers.
  const pc = ['#000000', '#aa0000', '#00aa00', '#aa5500', '#0000aa', '#aa00aa', '#00aaaa',
              '#aaaaaa', '#555555', '#ff5555', '#55ff55', '#ffff55', '#5555ff', '#ff55ff',
              '#55ffff', '#ffffff'];
  const names = ['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white'];
  const theme = { background: pc[0], foreground: pc[7], cursor: pc[7] };
  names.forEach((name, i) => {
    theme[name] = pc[i];
    theme['bright' + name[0].toUpperCase() + name.slice(1)] = pc[i + 8];
  });
  const term = new Terminal({
    cols: 80, rows: 25, scrollback: 0, theme: theme, fontSize: 16,
    fontFamily: '"DejaVu Sans Mono", "Liberation Mono", monospace',
    drawBoldTextInBrightColors: true, customGlyphs: true,
  });
  term.open(document.getElementById('terminal'));
  window.cycloneTerminal = term;  // for the page's tests

  const status = document.getElementById('status');
  // Beside the page, so that a reverse proxy may serve both under a path of its own.
  const url = new URL('call', location.href);
  url.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const socket = new WebSocket(url.href, 'cyclone');
  socket.binaryType = 'arraybuffer';
  const encoder = new TextEncoder();
  function send(text) {
    if (socket.readyState === WebSocket.OPEN) socket.send(encoder.encode(text));
  }

  // Keys whose ANSI-BBS sequences differ from what the terminal sends.
  const ESC = '\x1b';
  const keys = {
    ArrowUp: ESC + '[A', ArrowDown: ESC + '[B', ArrowRight: ESC + '[C', ArrowLeft: ESC + '[D',
    Home: ESC + '[H', End: ESC + '[K', Insert: ESC + '[@', Delete: '\x7f',
    PageUp: ESC + '[V', PageDown: ESC + '[U', Backspace: '\b',
    F1: ESC + 'OP', F2: ESC + 'OQ', F3: ESC + 'OR', F4: ESC + 'OS', F5: ESC + 'Ot',
    F6: ESC + '[17~', F7: ESC + '[18~', F8: ESC + '[19~', F9: ESC + '[20~',
    F10: ESC + '[21~', F11: ESC + '[23~', F12: ESC + '[24~',
  };
  term.attachCustomKeyEventHandler((e) => {
    const seq = keys[e.key];
    if (!seq || e.ctrlKey || e.altKey || e.metaKey) return true;
    if (e.type === 'keydown') send(seq);
    e.preventDefault();
    return false;
  });
  term.onData(send);

  socket.onopen = () => {
    status.textContent = 'Connected.';
    term.focus();
  };
  socket.onmessage = (e) => term.write(new Uint8Array(e.data));
  socket.onclose = () => {
    status.textContent = 'The call has ended.';
    term.write('\x1b[0m\r\n\r\n[ The call has ended. ]');
    document.body.dataset.ended = 'yes';
  };
})();
