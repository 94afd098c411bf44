// The live page: cards built from the monitor's state, kept current by its event stream, and
// a plot per quantity from the history the monitor keeps. Every name goes in as text.
'use strict';

const token = document.querySelector('meta[name="orvane-switch-token"]').content;
const cards = new Map(); // node id -> card
let readOnly = true;

const quantities = [
  { key: 'temperature_c', plot: 'temperature', label: 'Temperature (°C)', scale: 1, decimals: 1,
    unit: '°C' },
  { key: 'humidity_pct', plot: 'humidity', label: 'Humidity (%)', scale: 1, decimals: 1,
    unit: '%' },
  { key: 'pressure_pa', plot: 'pressure', label: 'Pressure (hPa)', scale: 0.01, decimals: 1,
    unit: 'hPa' },
];

function field(card, id) {
  return card.root.querySelector(`[data-testid="${id}"]`);
}

function showValue(element, reading, q) {
  const value = reading ? reading[q.key] : null;
  if (value === null || value === undefined) {
    element.textContent = 'unknown';
    element.classList.add('unknown');
    element.title = reading && reading.cut.length ? 'the node could not send it whole' : '';
    return;
  }
  element.classList.remove('unknown');
  element.title = '';
  element.textContent = `${(value * q.scale).toFixed(q === quantities[2] && value % 100 === 0 ? 0 : q.decimals)} ${q.unit}`;
}

function age(ms) {
  const seconds = Math.max(0, Math.round((Date.now() - ms) / 1000));
  if (seconds < 90) return `${seconds} s ago`;
  if (seconds < 5400) return `${Math.round(seconds / 60)} min ago`;
  return `${Math.round(seconds / 3600)} h ago`;
}

async function switchOutput(card, index, on) {
  const button = card.buttons[index];
  button.classList.add('pending');
  card.pending[index] = on;
  try {
    const response = await fetch('/api/switch', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Orvane-Token': token },
      body: JSON.stringify({ node: card.id, output: index + 1, on }),
    });
    if (!response.ok) throw new Error(`status ${response.status}`);
  } catch (error) {
    card.pending[index] = undefined;
    button.classList.remove('pending');
    button.title = `not switched: ${error.message}`;
  }
}

function makePlot(card, q) {
  const element = field(card, `plot-${q.plot}`);
  const plot = new Dygraph(element, card.series[q.plot].length ? card.series[q.plot] : [[new Date(), null]], {
    labels: ['time', q.label],
    legend: 'never',
    connectSeparatedPoints: false,
    drawPoints: true,
    pointSize: 1.5,
    strokeWidth: 1.5,
    axes: { y: { axisLabelWidth: 44 } },
  });
  return plot;
}

function addPoints(card, points) {
  for (const [time, ...values] of points) {
    if (time <= card.lastPlotted) continue;
    card.lastPlotted = time;
    quantities.forEach((q, i) => {
      const value = values[i];
      card.series[q.plot].push([new Date(time), value === null ? null : value * q.scale]);
    });
  }
}

function redraw(card) {
  quantities.forEach((q) => {
    const series = card.series[q.plot];
    if (series.length) card.plots[q.plot].updateOptions({ file: series });
    // How many readings the plot holds, for whoever looks at the page from outside.
    field(card, `plot-${q.plot}`).dataset.points = String(series.length);
  });
}

function makeCard(node) {
  const template = document.getElementById('card-template');
  const root = template.content.firstElementChild.cloneNode(true);
  const card = { id: node.id, root, buttons: [], pending: [], series: {}, plots: {}, lastPlotted: 0 };
  root.dataset.node = node.id;
  field(card, 'name').textContent = node.name;
  field(card, 'link').textContent = node.link;
  for (let i = 0; i < 3; i += 1) {
    const button = document.createElement('button');
    button.type = 'button';
    button.setAttribute('role', 'switch');
    button.dataset.testid = `output-${i + 1}`;
    button.textContent = `Output ${i + 1}`;
    // Until the state is known, a click could only guess which way to switch.
    button.disabled = true;
    button.setAttribute('aria-checked', 'false');
    button.addEventListener('click', () => {
      switchOutput(card, i, button.getAttribute('aria-checked') !== 'true');
    });
    field(card, 'outputs').append(button);
    card.buttons.push(button);
  }
  document.getElementById('nodes').append(root);
  quantities.forEach((q) => { card.series[q.plot] = []; });
  return card;
}

function update(node) {
  let card = cards.get(node.id);
  if (!card) return;
  const status = field(card, 'status');
  status.textContent = node.online ? 'online' : 'offline';
  status.className = `status ${node.online ? 'online' : 'offline'}`;
  card.lastSeen = node.last_seen_ms;
  field(card, 'age').textContent = node.last_seen_ms ? `last reading ${age(node.last_seen_ms)}` : 'no reading yet';
  quantities.forEach((q) => showValue(field(card, q.plot), node.reading, q));
  node.outputs.forEach((level, i) => {
    const button = card.buttons[i];
    button.setAttribute('aria-checked', level === true ? 'true' : 'false');
    button.dataset.state = level === null ? 'unknown' : (level ? 'on' : 'off');
    if (card.pending[i] !== undefined && card.pending[i] === level) {
      card.pending[i] = undefined;
      button.classList.remove('pending');
    }
    button.disabled = readOnly || !node.online;
    button.title = readOnly ? 'the page is read-only' : (level === null ? 'state not known yet' : '');
  });
  if (node.reading) {
    const r = node.reading;
    addPoints(card, [[r.time_ms, r.temperature_c, r.humidity_pct, r.pressure_pa]]);
    redraw(card);
  }
}

function applyState(state) {
  readOnly = state.read_only;
  for (const node of state.nodes) update(node);
}

async function start() {
  const state = await (await fetch('/api/state')).json();
  readOnly = state.read_only;
  for (const node of state.nodes) {
    const card = makeCard(node);
    cards.set(node.id, card);
    const history = await (await fetch(`/api/history?node=${encodeURIComponent(node.id)}`)).json();
    addPoints(card, history.points);
    quantities.forEach((q) => { card.plots[q.plot] = makePlot(card, q); });
    redraw(card);
  }
  applyState(state);
  const connection = document.getElementById('connection');
  const events = new EventSource('/api/events');
  events.addEventListener('state', (event) => {
    connection.textContent = 'live';
    applyState(JSON.parse(event.data));
  });
  events.addEventListener('error', () => { connection.textContent = 'reconnecting…'; });
  setInterval(() => {
    for (const card of cards.values()) {
      if (card.lastSeen) field(card, 'age').textContent = `last reading ${age(card.lastSeen)}`;
    }
  }, 1000);
}

start().catch((error) => {
  document.getElementById('connection').textContent = `cannot load: ${error.message}`;
});
