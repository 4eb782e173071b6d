// The station's page: its state from /api/station/stream (a snapshot after every change),
// drawn with textContent only: a serial is whatever the cable says.
'use strict';

const $ = (id) => document.getElementById(id);
const put = (el, value) => { el.textContent = value === null || value === undefined ? '' : String(value); };

function element(tag, cls, value) {
  const el = document.createElement(tag);
  if (cls) el.className = cls;
  if (value !== undefined) put(el, value);
  return el;
}

const words = { empty: 'empty', found: 'found', waiting: 'waiting', loading: 'loading', ok: 'ok', failed: 'failed' };

// A slot's card, made once and then changed in place: only what changed is redrawn.
function makeCard(key) {
  const card = element('article', 'slot empty');
  card.dataset.key = key;
  const parts = { card, name: element('h3', 'name'), state: element('div', 'state'), serial: element('div', 'serial'),
    bar: element('progress'), detail: element('div', 'detail'), tally: element('div', 'tally') };
  parts.bar.max = 100;
  for (const k of ['name', 'state', 'serial', 'bar', 'detail', 'tally']) card.appendChild(parts[k]);
  return parts;
}

const change = (el, value) => { const text = value === null || value === undefined ? '' : String(value); if (el.textContent !== text) el.textContent = text; };

function updateCard(parts, s) {
  const state = words[s.state] ? s.state : 'empty';
  const cls = 'slot ' + state;
  if (parts.card.className !== cls) parts.card.className = cls;
  change(parts.name, s.slot !== null ? s.slot : (s.location !== null ? s.location : s.key));
  change(parts.state, words[state]);
  change(parts.serial, s.serial);
  const busy = state === 'loading' || state === 'found' || state === 'waiting';
  parts.bar.hidden = !busy;
  const percent = typeof s.percent === 'number' ? s.percent : 0;
  if (busy && parts.bar.value !== percent) parts.bar.value = percent;
  let detail = '';
  if (state === 'loading') detail = percent + ' %' + (s.attempt > 1 ? ', attempt ' + s.attempt + ' of ' + s.attempts : '');
  else if (s.message !== null) detail = s.message;
  else if (s.last) detail = s.last.message;
  change(parts.detail, detail);
  change(parts.tally, s.loads + ' loads, ' + s.failed + ' failed');
}

const cards = new Map();

function drawSlots(slots) {
  const main = $('slots');
  slots.forEach((s, i) => {
    if (!cards.has(s.key)) cards.set(s.key, makeCard(s.key));
    const parts = cards.get(s.key);
    updateCard(parts, s);
    if (main.children[i] !== parts.card) main.insertBefore(parts.card, main.children[i] || null);
  });
  while (main.children.length > slots.length) main.lastChild.remove();
}

let lastIgnored = '';

function draw(state) {
  change($('station'), state.station || 'station');
  change($('job'), state.job ? 'job ' + state.job : '');
  change($('loaded'), state.loaded);
  change($('failed'), state.failed);
  $('waiting-box').hidden = state.databaseWaiting === null;
  change($('waiting'), state.databaseWaiting);
  const notice = state.stopping || (state.exitCode !== null ? 'the station has stopped' : '');
  $('notice').hidden = !notice;
  change($('notice'), notice);
  drawSlots(state.slots);
  $('ignored-box').hidden = state.ignored.length === 0;
  const ignored = JSON.stringify(state.ignored);
  if (ignored !== lastIgnored) {
    lastIgnored = ignored;
    $('ignored').replaceChildren(...state.ignored.map((d) =>
      element('li', '', (d.serial || d.location || '?') + ': ' + (d.message || ''))));
  }
  change($('file'), state.file || '');
  document.title = (state.station || 'kplx') + ' - kplx station';
}

function listen() {
  const stream = new EventSource('/api/station/stream');
  stream.onopen = () => put($('link'), 'live');
  stream.onmessage = (m) => draw(JSON.parse(m.data));
  stream.onerror = () => put($('link'), 'connection lost: retrying');
}

listen();
