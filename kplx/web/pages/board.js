// The board's page: asks /api/board every refreshSeconds and draws the answer. Every text from
// the database goes in with textContent, never as markup, and class names come from the
// script's own words, so a serial number such as <img src=x onerror=alert(1)> shows as text.
// A failed request keeps what is drawn and says since when it is stale.
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  let refreshSeconds = 5;
  let board = null;          // the last answer
  let answeredAt = null;     // when it came
  let failedSince = null;    // when asking began to fail; null while it works
  let failure = '';

  function el(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }
  const count = (n) => (n === null || n === undefined ? '\u2013' : Number(n).toLocaleString());
  const percent = (f) => (f === null || f === undefined ? '\u2013' : (100 * f).toFixed(1) + '%');
  const orNone = (text, none) => (text === null || text === undefined ? none : text);

  function timeText(when) {
    if (!when) return '\u2013';
    const d = new Date(when);
    if (isNaN(d.getTime())) return String(when);
    const t = d.toLocaleTimeString([], {hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false});
    if (d.toDateString() === new Date().toDateString()) return t;
    return d.toLocaleDateString([], {month: 'short', day: 'numeric'}) + ' ' + t;
  }

  // The look of a result: the script's own four words, whatever the database holds.
  function kindOf(result) {
    if (result === 'ok') return 'ok';
    if (result === 'already-loaded' || result === 'quota-reached') return 'refused';
    if (result === 'would-load' || result === 'not-a-meter' || result === 'ignored') return 'other';
    return 'failed';
  }

  function drawTotals(t) {
    const tiles = [['loads', count(t.loads), ''], ['ok', count(t.ok), 'ok'],
      ['failed', count(t.failed), t.failed > 0 ? 'failed' : ''], ['first-pass yield', percent(t.firstPassYield), ''],
      ['final yield', percent(t.finalYield), ''], ['meters', count(t.meters), '']];
    $('totals').replaceChildren(...tiles.map(([label, value, kind]) => {
      const tile = el('div', 'tile ' + kind);
      tile.append(el('div', 'value', value), el('div', 'label', label));
      return tile;
    }));
  }

  function drawSlot(slot) {
    const last = slot.last[0];
    const tile = el('div', 'slot ' + (last ? kindOf(last.result) : 'other'));
    tile.append(el('div', 'slot-name', orNone(slot.slot, '(no slot)')));
    if (last) {
      tile.append(el('div', 'slot-result', last.result), el('div', 'slot-serial', orNone(last.serial, '(no serial)')),
        el('div', 'slot-time', timeText(last.time)));
      tile.title = last.message;
    }
    const older = el('ol', 'slot-older');
    for (const load of slot.last.slice(1)) {
      const item = el('li', kindOf(load.result));
      item.append(el('span', 'serial', orNone(load.serial, '(no serial)')), el('span', 'result', load.result),
        el('span', 'time', timeText(load.time)));
      item.title = load.message;
      older.append(item);
    }
    tile.append(older);
    return tile;
  }

  function drawStation(s) {
    const card = el('section', 'station' + (s.silent ? ' silent' : ''));
    const head = el('div', 'station-head');
    head.append(el('h3', 'station-name', s.station),
      el('div', 'station-state', (s.silent ? 'silent since ' : 'last ') + timeText(s.lastTime)));
    const t = s.today;
    const figures = el('div', 'station-figures', count(t.loads) + ' loads today, ' + count(t.failed) + ' failed, first pass ' +
      percent(t.firstPassYield) + ', final ' + percent(t.finalYield));
    const slots = el('div', 'slots');
    slots.append(...s.slots.map(drawSlot));
    card.append(head, figures, slots);
    return card;
  }

  function listOf(id, items) {
    $(id).replaceChildren(...(items.length ? items : [el('li', 'none', 'none')]));
  }

  function counted(result, n, kind) {
    const item = el('li', kind);
    item.append(el('span', 'name', result), el('span', 'count', count(n)));
    return item;
  }

  function drawFailures(t) {
    const byCount = (map) => Object.entries(map || {}).sort((a, b) => b[1] - a[1]);
    listOf('failures', byCount(t.failures).map(([r, n]) => counted(r, n, 'failed'))
      .concat(byCount(t.refusals).map(([r, n]) => counted(r + ' (refused)', n, 'refused'))));
  }

  function drawJobs(jobs) {
    $('jobs').replaceChildren(...jobs.map((j) => {
      const row = el('tr');
      row.append(el('td', '', orNone(j.job, '(no job)')), el('td', '', count(j.meters)), el('td', '', count(j.loads)),
        el('td', '', count(j.failed)), el('td', '', percent(j.firstPassYield)), el('td', '', percent(j.finalYield)));
      return row;
    }));
  }

  // A bar for each hour of the day, empty ones too; where the zone is not a whole number of hours
  // from UTC (the figures' hours are UTC hours), a bar for each hour with loads.
  function drawHours(hours, day) {
    const byStart = new Map(hours.map((h) => [Date.parse(h.start), h]));
    const since = Date.parse(day.since), until = Date.parse(day.until);
    let shown = [];
    for (let t = since; t < until; t += 3600000) shown.push(byStart.get(t) || {start: new Date(t).toISOString(), loads: 0});
    if (shown.filter((h) => h.loads > 0).length !== hours.length) shown = hours;
    const most = Math.max(1, ...shown.map((h) => h.loads));
    $('hours').replaceChildren(...shown.map((h) => {
      const bar = el('div', 'bar');
      const fill = el('div', 'fill');
      fill.style.height = (100 * h.loads / most).toFixed(1) + '%';
      bar.title = timeText(h.start) + ': ' + count(h.loads) + ' loads' +
        (h.meters ? ', first pass ' + percent(h.firstPassYield) : '');
      bar.append(fill, el('div', 'hour', String(new Date(h.start).getHours())));
      return bar;
    }));
  }

  function draw(b) {
    $('day').textContent = b.day ? new Date(b.day.since).toLocaleDateString([], {weekday: 'long', month: 'long', day: 'numeric'}) : '';
    $('source').textContent = 'kplx board of ' + b.database;
    if (!b.readAt) return;
    drawTotals(b.total);
    $('stations').replaceChildren(...b.stations.map(drawStation));
    listOf('silent', b.stations.filter((s) => s.silent).map((s) => {
      const item = el('li', 'silent');
      item.append(el('span', 'name', s.station), el('span', 'since', s.lastTime ? timeText(s.lastTime) : 'no record'));
      return item;
    }));
    drawFailures(b.total);
    drawJobs(b.jobs);
    drawHours(b.hours, b.day);
  }

  // Live, waiting, or stale and since when: kplx board not answering, the database not
  // answering it, or its last read too long ago.
  function statusOf() {
    if (failedSince) {
      return ['stale', 'STALE since ' + timeText(answeredAt || failedSince) + ': kplx board does not answer (' + failure + ')' +
        (board && board.readAt ? '; figures read at ' + timeText(board.readAt) : '')];
    }
    if (!board) return ['waiting', 'waiting for the first figures'];
    if (board.problem) {
      return ['stale', 'STALE since ' + timeText(board.problemSince) + ': ' + board.problem +
        (board.readAt ? '; figures read at ' + timeText(board.readAt) : '; no figures yet')];
    }
    if (!board.readAt) return ['waiting', 'waiting for the first read of the database'];
    const age = (Date.parse(board.servedAt) - Date.parse(board.readAt)) / 1000;
    if (age > 3 * refreshSeconds + 30) return ['stale', 'STALE: the database was last read at ' + timeText(board.readAt)];
    return ['live', 'read at ' + timeText(board.readAt) + ' in ' + Number(board.readSeconds).toFixed(2) + ' s'];
  }

  function showStatus() {
    const [kind, text] = statusOf();
    $('status').className = 'status ' + kind;
    $('status').textContent = text;
  }

  async function tick() {
    try {
      const answer = await fetch('/api/board', {cache: 'no-store', credentials: 'same-origin'});
      if (!answer.ok) throw new Error('HTTP ' + answer.status);
      const b = await answer.json();
      board = b;
      answeredAt = new Date();
      failedSince = null;
      refreshSeconds = Math.max(1, Number(b.refreshSeconds) || 5);
      draw(b);
    } catch (e) {
      if (!failedSince) failedSince = new Date();
      failure = e && e.message ? e.message : String(e);
    }
    showStatus();
    setTimeout(tick, refreshSeconds * 1000);
  }

  tick();
})();
