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

function slotCard(s) {
  const card = element('article', 'slot ' + (words[s.state] ? s.state : 'empty'));
  card.dataset.key = s.key;
  card.appendChild(element('h3', 'name', s.slot !== null ? s.slot : (s.location !== null ? s.location : s.key)));
  card.appendChild(element('div', 'state', words[s.state] || s.state));
  card.appendChild(element('div', 'serial', s.serial !== null ? s.serial : ''));
  if (s.state === 'loading' || s.state === 'found' || s.state === 'waiting') {
    const bar = element('progress');
    bar.max = 100;
    bar.value = typeof s.percent === 'number' ? s.percent : 0;
    card.appendChild(bar);
  }
  let detail = '';
  if (s.state === 'loading') detail = (s.percent || 0) + ' %' + (s.attempt > 1 ? ', attempt ' + s.attempt + ' of ' + s.attempts : '');
  else if (s.message !== null) detail = s.message;
  else if (s.last) detail = s.last.message;
  card.appendChild(element('div', 'detail', detail));
  card.appendChild(element('div', 'tally', s.loads + ' loads, ' + s.failed + ' failed'));
  return card;
}

function draw(state) {
  put($('station'), state.station || 'station');
  put($('job'), state.job ? 'job ' + state.job : '');
  put($('loaded'), state.loaded);
  put($('failed'), state.failed);
  $('waiting-box').hidden = state.databaseWaiting === null;
  put($('waiting'), state.databaseWaiting);
  const notice = state.stopping || (state.exitCode !== null ? 'the station has stopped' : '');
  $('notice').hidden = !notice;
  put($('notice'), notice);
  $('slots').replaceChildren(...state.slots.map(slotCard));
  $('ignored-box').hidden = state.ignored.length === 0;
  $('ignored').replaceChildren(...state.ignored.map((d) =>
    element('li', '', (d.serial || d.location || '?') + ': ' + (d.message || ''))));
  put($('file'), state.file || '');
  document.title = (state.station || 'kplx') + ' - kplx station';
}

function listen() {
  const stream = new EventSource('/api/station/stream');
  stream.onopen = () => put($('link'), 'live');
  stream.onmessage = (m) => draw(JSON.parse(m.data));
  stream.onerror = () => put($('link'), 'connection lost: retrying');
}

listen();
