// The lab's page: every module's readings live over a WebSocket each, and
// for an operator the module's controls. Everything goes through the API
// (docs/web.md); nothing here is trusted by the server.
'use strict';

const state = {
  csrf: '',
  user: '',
  modules: new Map(),   // name -> {view, ws, card, lastMessage, rows, connected}
  only: '',             // one module's page, or '' for all
};
// A reading older than this, by the module's own clock, is stale.
const STALE_MS = 6000;
// With no message from a watched module this long, its numbers are not live.
const SILENT_MS = 6000;
const PLOT_HOURS = 3;

function $(id) { return document.getElementById(id); }
function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

async function api(method, path, body) {
  const headers = {};
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  if (method !== 'GET') headers['X-CSRF-Token'] = state.csrf;
  const response = await fetch(path, {
    method, headers, credentials: 'same-origin',
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  let json = {};
  try { json = await response.json(); } catch (e) { /* no body */ }
  return { status: response.status, json };
}

function banner(text) {
  const b = $('banner');
  b.textContent = text || '';
  b.hidden = !text;
}

function showLogin(message) {
  for (const m of state.modules.values()) if (m.ws) m.ws.close();
  state.modules.clear();
  $('modules').replaceChildren();
  $('modules').hidden = true;
  $('none').hidden = true;
  $('logout').hidden = true;
  $('who').textContent = '';
  $('login').hidden = false;
  $('login-error').textContent = message || '';
}

async function start() {
  let me;
  try { me = await api('GET', '/api/me'); } catch (e) {
    banner('The connection to quorvin-web is lost. Trying again…');
    setTimeout(start, 3000);
    return;
  }
  banner('');
  if (me.status !== 200) { showLogin(''); return; }
  state.csrf = me.json.csrf || '';
  state.user = me.json.user;
  $('who').textContent = me.json.user + ' (' + me.json.role + ')';
  $('login').hidden = true;
  $('logout').hidden = false;
  $('modules').hidden = false;
  route();
  await refreshList();
}

async function refreshList() {
  let r;
  try { r = await api('GET', '/api/modules'); } catch (e) {
    banner('The connection to quorvin-web is lost. Trying again…');
    return;
  }
  if (r.status === 401) { showLogin('Your session ended: log in again.'); return; }
  if (r.status !== 200) return;
  const seen = new Set();
  for (const view of r.json.modules) {
    seen.add(view.name);
    if (!state.modules.has(view.name)) addModule(view);
    const m = state.modules.get(view.name);
    m.mayOperate = view.may_operate;
  }
  for (const [name, m] of state.modules)
    if (!seen.has(name)) { m.view = { name, reachable: false, status: null }; render(m); }
  $('none').hidden = state.modules.size > 0;
  route();
}

function addModule(view) {
  const m = { view, ws: null, lastMessage: 0, connected: false, rows: [], mayOperate: view.may_operate };
  state.modules.set(view.name, m);
  m.card = buildCard(m);
  $('modules').appendChild(m.card.root);
  watch(m);
  render(m);
}

function watch(m) {
  const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
  const ws = new WebSocket(scheme + location.host + '/api/modules/' + encodeURIComponent(m.view.name) + '/watch');
  m.ws = ws;
  ws.onopen = () => { m.connected = true; banner(''); };
  ws.onmessage = (event) => {
    m.lastMessage = Date.now();
    const view = JSON.parse(event.data);
    addPoint(m, view);
    m.view = view;
    render(m);
  };
  ws.onclose = () => {
    m.connected = false;
    m.ws = null;
    render(m);
    if (!state.modules.has(m.view.name)) return;
    banner('The connection to quorvin-web is lost. Trying again…');
    setTimeout(() => { if (state.modules.get(m.view.name) === m && !m.ws) watch(m); }, 2000);
  };
}

// What a sensor shows now: its number only when it is live.
function sensorShown(m, sensor) {
  const v = m.view;
  const s = v && v.status;
  if (!m.connected) return { text: '—', why: 'connection to quorvin-web lost', live: false };
  if (!v.reachable || !s) return { text: '—', why: 'module lost (its program does not answer)', live: false };
  if (Date.now() - m.lastMessage > SILENT_MS) return { text: '—', why: 'stale: no news from the module', live: false };
  if (s.module !== 'up') {
    const words = { lost: 'module lost', demo: 'no module (demo)', not_responding: 'module not responding', stopped: 'stopped' };
    return { text: '—', why: words[s.module] || s.module, live: false };
  }
  if (s.time && s.last_reading_time && Date.parse(s.time) - Date.parse(s.last_reading_time) > STALE_MS)
    return { text: '—', why: 'stale: no whole reading lately', live: false };
  if (!sensor) return { text: '—', why: '', live: false };
  if (sensor.state === 'reading' && typeof sensor.celsius === 'number')
    return { text: sensor.celsius.toFixed(1) + ' °C', why: 'live', live: true };
  const words = { held: 'not whole', no_reply: 'no reply', open: 'open sensor' };
  return { text: '—', why: words[sensor.state] || sensor.state, live: false };
}

function duration(seconds) {
  const h = Math.floor(seconds / 3600), m = Math.floor(seconds % 3600 / 60), s = Math.floor(seconds % 60);
  return (h ? h + ' h ' : '') + (h || m ? m + ' min ' : '') + s + ' s';
}

function celsius(x) { return typeof x === 'number' ? x.toFixed(1) + ' °C' : '—'; }

function buildCard(m) {
  const root = el('section', 'module');
  root.dataset.name = m.view.name;
  const title = el('h2');
  const link = el('a', '', m.view.name);
  link.href = '#m=' + encodeURIComponent(m.view.name);
  title.appendChild(link);
  if (m.view.simulated) title.appendChild(el('span', 'tag', 'simulated'));
  root.appendChild(title);
  const readings = el('div', 'readings');
  root.appendChild(readings);
  const setLine = el('div', 'line setpoint');
  const program = el('div', 'line program');
  const alarms = el('ul', 'alarms');
  root.append(setLine, program, alarms);
  const controls = el('div', 'controls');
  const value = el('input');
  value.id = 'set-' + m.view.name;
  value.inputMode = 'decimal';
  value.placeholder = 'set point';
  const set = el('button', 'set', 'Set');
  const ack = el('button', 'ack', 'Acknowledge');
  const dismiss = el('button', 'dismiss', 'Dismiss');
  const note = el('input', 'note');
  note.placeholder = 'note';
  note.maxLength = 500;
  const noteButton = el('button', 'note-button', 'Note');
  controls.append(value, set, ack, dismiss, note, noteButton);
  const programControls = el('div', 'controls program-controls');
  const programName = el('input');
  programName.placeholder = 'program';
  const startButton = el('button', '', 'Start');
  programControls.append(programName, startButton);
  const stepButtons = {};
  for (const action of ['pause', 'resume', 'next', 'stop']) {
    stepButtons[action] = el('button', '', action[0].toUpperCase() + action.slice(1));
    programControls.appendChild(stepButtons[action]);
  }
  const outcome = el('div', 'outcome');
  outcome.setAttribute('role', 'status');
  root.append(controls, programControls, outcome);
  const canvas = el('canvas', 'plot');
  root.appendChild(canvas);

  const ask = async (action, body) => {
    outcome.className = 'outcome';
    outcome.textContent = 'Sending…';
    let r;
    try { r = await api('POST', '/api/modules/' + encodeURIComponent(m.view.name) + '/' + action, body); } catch (e) {
      outcome.className = 'outcome bad';
      outcome.textContent = 'The connection to quorvin-web is lost: nothing was sent.';
      return;
    }
    const a = r.json;
    if (r.status === 401) { showLogin('Your session ended: log in again.'); return; }
    if (r.status !== 200) {
      outcome.className = 'outcome bad';
      outcome.textContent = a.error || ('Refused (' + r.status + ').');
      return;
    }
    if (a.result === 'done') {
      const done = {
        set: 'Set point sent: ' + celsius(a.set_point_c),
        ack: 'Acknowledged ' + a.acknowledged + ' alarm(s).',
        dismiss: 'Notice dismissed.',
        note: 'Note written.',
        program: a.program ? 'Program ' + a.program.name + ': ' + a.program.state : 'No program runs.',
      };
      outcome.textContent = done[action];
    } else {
      outcome.className = 'outcome bad';
      outcome.textContent = a.result + ': ' + (a.why || '');
    }
  };
  set.onclick = () => ask('set', { value: value.value });
  value.onkeydown = (e) => { if (e.key === 'Enter') ask('set', { value: value.value }); };
  ack.onclick = () => ask('ack', {});
  dismiss.onclick = () => ask('dismiss', {});
  noteButton.onclick = () => { ask('note', { text: note.value }); note.value = ''; };
  startButton.onclick = () => ask('program', { action: 'start', name: programName.value });
  for (const action in stepButtons) stepButtons[action].onclick = () => ask('program', { action });
  return { root, readings, setLine, program, alarms, controls, programControls, outcome, canvas, value };
}

function render(m) {
  const c = m.card;
  const s = (m.view && m.view.status) || {};
  const sensors = (s.sensors && s.sensors.length) ? s.sensors : [null];
  c.readings.replaceChildren();
  sensors.forEach((sensor, i) => {
    const shown = sensorShown(m, sensor);
    const r = el('div', 'reading' + (shown.live ? '' : ' dead'), shown.text);
    r.dataset.sensor = String(i + 1);
    r.dataset.state = shown.live ? 'live' : 'dead';
    const label = el('small', '', (sensors.length > 1 ? 'sensor ' + (i + 1) + ': ' : '') + shown.why);
    r.appendChild(label);
    c.readings.appendChild(r);
  });
  c.setLine.textContent = 'Set point ' + celsius(s.set_point_celsius) +
    ' · limits ' + celsius(s.low_limit_celsius) + ' to ' + celsius(s.high_limit_celsius);
  const p = s.program;
  const detail = (m.view && m.view.program) || {};
  const left = typeof detail.left_s === 'number' ? ', ' + duration(detail.left_s) + ' left' : '';
  c.program.textContent = p ? 'Program ' + p.name + ' step ' + p.step + '/' + p.steps + ' ' + p.state +
    (detail.plan ? ': ' + detail.plan : '') +
    (typeof p.planned_set_point_celsius === 'number' ? ', planned ' + celsius(p.planned_set_point_celsius) : '') +
    left + (p.why ? ' (' + p.why + ')' : '') : 'No program runs.';
  c.alarms.replaceChildren();
  for (const a of (s.alarms || []))
    c.alarms.appendChild(el('li', '', a.kind + (a.sensor ? ' sensor ' + a.sensor : '') +
      ' since ' + new Date(a.since).toLocaleTimeString() + (a.acknowledged ? ', acknowledged' : '')));
  c.controls.hidden = !m.mayOperate;
  c.programControls.hidden = !m.mayOperate;
  draw(m);
}

// The plot: the record's rows of the last hours, then each live reading.
async function loadRows(m) {
  let since = Date.now() - PLOT_HOURS * 3600 * 1000;
  const rows = [];
  for (let page = 0; page < 100; page++) {
    let r;
    try { r = await api('GET', '/api/modules/' + encodeURIComponent(m.view.name) + '/rows?since_ms=' + since); } catch (e) { break; }
    if (r.status !== 200 || r.json.result !== 'done') break;
    for (const row of r.json.rows) if (typeof row.sensor1_c === 'number') rows.push([row.time_ms, row.sensor1_c, row.set_point_c]);
    if (!r.json.more || !r.json.rows.length) break;
    since = r.json.rows[r.json.rows.length - 1].time_ms;
  }
  m.rows = rows.concat(m.rows.filter((p) => !rows.length || p[0] > rows[rows.length - 1][0]));
  draw(m);
}

function addPoint(m, view) {
  const s = view.status;
  if (!s || s.module !== 'up' || !s.sensors || !s.sensors[0] || s.sensors[0].state !== 'reading') return;
  const t = Date.parse(s.last_reading_time);
  if (!t || (m.rows.length && m.rows[m.rows.length - 1][0] >= t)) return;
  m.rows.push([t, s.sensors[0].celsius, s.set_point_celsius]);
  const oldest = Date.now() - PLOT_HOURS * 3600 * 1000;
  while (m.rows.length && m.rows[0][0] < oldest) m.rows.shift();
}

function draw(m) {
  const canvas = m.card.canvas;
  if (canvas.hidden || !canvas.clientWidth) return;
  const ratio = window.devicePixelRatio || 1;
  canvas.width = canvas.clientWidth * ratio;
  canvas.height = canvas.clientHeight * ratio;
  const g = canvas.getContext('2d');
  g.scale(ratio, ratio);
  const w = canvas.clientWidth, h = canvas.clientHeight, left = 44, bottom = 18;
  g.clearRect(0, 0, w, h);
  const rows = m.rows;
  g.fillStyle = '#888';
  g.font = '11px sans-serif';
  if (rows.length < 2) { g.fillText('No readings of the last ' + PLOT_HOURS + ' hours yet.', left, h / 2); return; }
  const t0 = rows[0][0], t1 = rows[rows.length - 1][0];
  let lo = Infinity, hi = -Infinity;
  for (const r of rows) for (const v of [r[1], r[2]]) if (typeof v === 'number') { lo = Math.min(lo, v); hi = Math.max(hi, v); }
  if (hi - lo < 1) { lo -= 0.5; hi += 0.5; }
  const x = (t) => left + (w - left - 6) * (t1 > t0 ? (t - t0) / (t1 - t0) : 1);
  const y = (v) => 6 + (h - bottom - 12) * (1 - (v - lo) / (hi - lo));
  for (let i = 0; i <= 4; i++) {
    const v = lo + (hi - lo) * i / 4;
    g.fillText(v.toFixed(1), 2, y(v) + 4);
    g.strokeStyle = '#2a2a2a';
    g.beginPath(); g.moveTo(left, y(v)); g.lineTo(w, y(v)); g.stroke();
  }
  g.fillText(new Date(t0).toLocaleTimeString(), left, h - 4);
  const end = new Date(t1).toLocaleTimeString();
  g.fillText(end, w - g.measureText(end).width - 4, h - 4);
  // `steps`: a value that holds until the next (the set point), drawn as
  // steps rather than a slope.
  const line = (index, colour, steps) => {
    g.strokeStyle = colour;
    g.beginPath();
    let open = false;
    let last = 0;
    let lastValue = 0;
    for (const r of rows) {
      // A gap of more than a minute is not joined: no line through a time without readings.
      if (typeof r[index] !== 'number' || (open && r[0] - last > 60000)) open = false;
      if (typeof r[index] !== 'number') continue;
      if (open && steps) g.lineTo(x(r[0]), y(lastValue));
      if (open) g.lineTo(x(r[0]), y(r[index])); else g.moveTo(x(r[0]), y(r[index]));
      open = true;
      last = r[0];
      lastValue = r[index];
    }
    g.stroke();
  };
  line(2, '#c93', true);
  line(1, '#3c3', false);
  g.fillStyle = '#3c3';
  g.fillText('sensor 1', left + 6, 16);
  g.fillStyle = '#c93';
  g.fillText('set point', left + 66, 16);
}

function route() {
  const match = /^#m=(.+)$/.exec(location.hash);
  state.only = match ? decodeURIComponent(match[1]) : '';
  for (const [name, m] of state.modules) {
    const shown = !state.only || state.only === name;
    m.card.root.hidden = !shown;
    m.card.root.classList.toggle('one', !!state.only);
    m.card.canvas.hidden = !state.only && state.modules.size > 1;
    if (shown && !m.card.canvas.hidden && !m.rowsLoaded) { m.rowsLoaded = true; loadRows(m); }
    if (shown) draw(m);
  }
}

$('login').addEventListener('submit', async (event) => {
  event.preventDefault();
  let r;
  try { r = await api('POST', '/api/login', { user: $('login-user').value, password: $('login-password').value }); } catch (e) {
    $('login-error').textContent = 'The connection to quorvin-web is lost.';
    return;
  }
  $('login-password').value = '';
  if (r.status === 200) { $('login-error').textContent = ''; start(); return; }
  $('login-error').textContent = r.json.error || ('Refused (' + r.status + ').');
});
$('logout').addEventListener('click', async () => {
  try { await api('POST', '/api/logout', {}); } catch (e) { /* gone anyway */ }
  showLogin('Logged out.');
});
window.addEventListener('hashchange', route);
// Numbers go dead by themselves when news stops, even with no message.
setInterval(() => { for (const m of state.modules.values()) render(m); }, 1000);
setInterval(() => { if (!$('modules').hidden) refreshList(); }, 10000);
start();
