// The page's HTML, empty until board.js fills it, and its style: big type on a dark ground, to be
// read from across a room.
#include "kplx/board/board_assets.h"

namespace kplx::board {

// The page shell holds no figures. Each empty element carries an id (day, status, totals,
// stations, silent, failures, jobs, hours, source) by which board.js finds where to write, so
// renaming an id here needs the same change there. The script is loaded with defer, so it runs
// only after the body is parsed and every id exists. Until it writes, the status shows the waiting
// class and its text, which is what a page that cannot reach /api/board keeps showing.
const char *const kBoardHtml = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>kplx board</title>
<link rel="stylesheet" href="/board.css">
<script src="/board.js" defer></script>
</head>
<body>
<header>
<h1>Plant <span id="day"></span></h1>
<div id="status" class="status waiting">waiting for the first figures</div>
</header>
<section id="totals" class="totals"></section>
<main>
<div id="stations" class="stations"></div>
<aside>
<section class="panel"><h2>Silent stations</h2><ul id="silent" class="silent-list"></ul></section>
<section class="panel"><h2>Failures today</h2><ul id="failures" class="failures"></ul></section>
<section class="panel"><h2>Jobs today</h2>
<table class="jobs"><thead><tr><th>job</th><th>meters</th><th>loads</th><th>failed</th><th>first pass</th><th>final</th></tr></thead>
<tbody id="jobs"></tbody></table></section>
<section class="panel"><h2>Loads per hour</h2><div id="hours" class="hours"></div></section>
</aside>
</main>
<footer id="source"></footer>
</body>
</html>
)html";

// Colours are custom properties, so a result's colour is set once. The ok, failed and refused
// classes colour slots, tiles and counts; a slot with any other result keeps the --other top
// border. Below 60rem the main grid drops to one column. overflow-wrap: anywhere keeps long
// station, slot and serial text from the table inside its box, and tabular-nums keeps digits
// aligned as they change. Hour bars stack from the bottom, and the fill's 1px minimum keeps a zero
// hour visible.
const char *const kBoardStyle = R"css(
:root { --ground: #0d1117; --panel: #161b22; --line: #30363d; --text: #e6edf3; --dim: #8b949e;
        --ok: #2ea043; --failed: #f85149; --refused: #d29922; --other: #6e7681; }
* { box-sizing: border-box; }
body { margin: 0; padding: 1rem 1.5rem; background: var(--ground); color: var(--text);
       font: 20px/1.3 system-ui, "DejaVu Sans", sans-serif; }
header { display: flex; align-items: baseline; justify-content: space-between; gap: 1rem; flex-wrap: wrap; }
h1 { margin: 0; font-size: 2.4rem; }
h1 span { color: var(--dim); font-weight: normal; font-size: 1.6rem; }
h2 { margin: 0 0 .5rem; font-size: 1.3rem; color: var(--dim); font-weight: normal; }
.status { padding: .3rem .8rem; border-radius: .4rem; font-size: 1.1rem; }
.status.live { background: #12261a; color: #7ee787; }
.status.waiting { background: var(--panel); color: var(--dim); }
.status.stale { background: #3d1214; color: #ffa198; font-weight: bold; font-size: 1.4rem; }
.totals { display: grid; grid-template-columns: repeat(auto-fit, minmax(9rem, 1fr)); gap: .8rem; margin: 1rem 0; }
.tile { background: var(--panel); border-radius: .5rem; padding: .6rem 1rem; }
.tile .value { font-size: 3.2rem; font-weight: bold; font-variant-numeric: tabular-nums; }
.tile .label { color: var(--dim); }
.tile.ok .value { color: var(--ok); }
.tile.failed .value { color: var(--failed); }
main { display: grid; grid-template-columns: minmax(0, 3fr) minmax(18rem, 1fr); gap: 1rem; }
@media (max-width: 60rem) { main { grid-template-columns: 1fr; } }
.stations { display: grid; grid-template-columns: repeat(auto-fill, minmax(26rem, 1fr)); gap: 1rem; align-content: start; }
.station { background: var(--panel); border-radius: .5rem; padding: .8rem 1rem; border-left: .5rem solid var(--ok); }
.station.silent { border-left-color: var(--refused); opacity: .85; }
.station-head { display: flex; flex-wrap: wrap; justify-content: space-between; align-items: baseline; column-gap: 1rem; }
.station-name { margin: 0; font-size: 1.9rem; color: var(--text); font-weight: bold; overflow-wrap: anywhere; }
.station-state { color: var(--dim); white-space: nowrap; }
.station.silent .station-state { color: var(--refused); font-weight: bold; }
.station-figures { color: var(--dim); margin: .2rem 0 .6rem; }
.slots { display: grid; grid-template-columns: repeat(auto-fill, minmax(11rem, 1fr)); gap: .5rem; }
.slot { border: 1px solid var(--line); border-top: .4rem solid var(--other); border-radius: .4rem; padding: .4rem .6rem; }
.slot.ok { border-top-color: var(--ok); }
.slot.failed { border-top-color: var(--failed); }
.slot.refused { border-top-color: var(--refused); }
.slot-name { font-size: 1.5rem; font-weight: bold; overflow-wrap: anywhere; }
.slot-result { font-size: 1.2rem; font-weight: bold; }
.slot.ok .slot-result { color: var(--ok); }
.slot.failed .slot-result { color: var(--failed); }
.slot.refused .slot-result { color: var(--refused); }
.slot-serial { font-family: ui-monospace, "DejaVu Sans Mono", monospace; overflow-wrap: anywhere; }
.slot-time { color: var(--dim); font-size: .9rem; }
.slot-older { list-style: none; margin: .3rem 0 0; padding: 0; font-size: .8rem; color: var(--dim); }
.slot-older li { display: grid; grid-template-columns: minmax(0, 1fr) auto auto; gap: .4rem; white-space: nowrap; }
.slot-older li .serial { overflow: hidden; text-overflow: ellipsis; }
.slot-older li.failed .result { color: var(--failed); }
.slot-older li.ok .result { color: var(--ok); }
.slot-older li.refused .result { color: var(--refused); }
aside { display: flex; flex-direction: column; gap: 1rem; }
.panel { background: var(--panel); border-radius: .5rem; padding: .8rem 1rem; }
.panel ul { list-style: none; margin: 0; padding: 0; }
.panel li { display: flex; justify-content: space-between; gap: .5rem; padding: .15rem 0; overflow-wrap: anywhere; }
.failures .failed .count { color: var(--failed); font-weight: bold; }
.failures .refused .count { color: var(--refused); font-weight: bold; }
.silent-list li { color: var(--refused); }
.silent-list .since { color: var(--dim); }
.none { color: var(--dim); }
.jobs { width: 100%; border-collapse: collapse; font-size: .95rem; }
.jobs th { color: var(--dim); font-weight: normal; text-align: right; }
.jobs th:first-child, .jobs td:first-child { text-align: left; overflow-wrap: anywhere; }
.jobs td { text-align: right; padding: .15rem .2rem; border-top: 1px solid var(--line); font-variant-numeric: tabular-nums; }
.hours { display: flex; align-items: flex-end; gap: 2px; height: 10rem; }
.bar { flex: 1; display: flex; flex-direction: column; justify-content: flex-end; height: 100%; min-width: 0; }
.bar .fill { background: #388bfd; border-radius: 2px 2px 0 0; min-height: 1px; }
.bar .hour { color: var(--dim); font-size: .7rem; text-align: center; overflow: hidden; }
footer { margin-top: 1rem; color: var(--dim); font-size: .8rem; overflow-wrap: anywhere; }
)css";

}  // namespace kplx::board
