// The chart page's own script. It decodes the records that the page carries
// and, at every zoom and pan, hands the charting library the points that
// suit the view: each log's records themselves while there are at most four
// to a pixel column, and otherwise each column's first, lowest, highest and
// last record, taken from the coarsest copy of the log that is still finer
// than a column.
(function () {
  "use strict";

  const kAside = 1;          // view widths beyond each side that the points reach, so that a pan shows lines at once
  const kPerColumn = 4;      // records a pixel column may carry before it is thinned
  const kPickRadius = 24;    // pixels: how near the pointer a record must lie for the readout
  const kSettle = 60;        // milliseconds after the last redraw of a pan before the points are made anew
  const kShortestSpan = 60;  // seconds: the deepest zoom
  const kScale = 1e4;        // values carried as ten-thousandths

  const chart = document.getElementById("chart");
  const frame = document.getElementById("frame");
  const readout = document.getElementById("readout");
  const windowText = document.getElementById("window");
  const names = Array.from(document.querySelectorAll("#legend .legend .name"), (e) => e.textContent);

  function bytesOf(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes.buffer;
  }

  // One log: its stamps (seconds), values, run of each record (a new run
  // after a gap or where the stamps go back), its lanes (stretches in which
  // the stamps never go back, each drawn as a line of its own) and its
  // coarser copies (ascending record indices, finest first).
  function decode(entry) {
    const n = entry.n;
    const s = { n, time: new Float64Array(n), value: new Float64Array(n), scaled: null, run: new Uint32Array(n),
                lanes: [], levels: [], offScale: entry.off || [], dash: entry.dash || null };
    if (n === 0) return s;
    if (entry.dt !== undefined) {
      const steps = new Int32Array(bytesOf(entry.dt));
      let t = entry.t0;
      for (let i = 0; i < n; i++) s.time[i] = t += steps[i];
    } else {
      s.time.set(new Float64Array(bytesOf(entry.t)));
    }
    if (entry.v4 !== undefined) {
      s.scaled = new Int32Array(bytesOf(entry.v4));
      for (let i = 0; i < n; i++) s.value[i] = s.scaled[i] / kScale;
    } else {
      s.value.set(new Float64Array(bytesOf(entry.v)));
    }
    const breaks = new Uint32Array(bytesOf(entry.breaks));
    for (let i = 0, run = 0, b = 0; i < n; i++) {
      while (b < breaks.length && breaks[b] === i) { run++; b++; }
      s.run[i] = run;
    }
    let start = 0;
    for (let i = 1; i < n; i++) {
      if (s.time[i] < s.time[i - 1]) { s.lanes.push({ start, end: i }); start = i; }
    }
    s.lanes.push({ start, end: n });
    s.levels = entry.levels.map((l) => ({ width: l.w, index: new Uint32Array(bytesOf(l.i)) }));
    return s;
  }

  const carried = JSON.parse(document.getElementById("records").textContent);
  const series = carried.series.map(decode);
  // The log's time zone: [instant, seconds east of UTC from then on], ascending.
  const zone = carried.zone.length > 0 ? carried.zone : [[0, 0]];
  const visible = series.map((s) => s.n > 0);
  // Every lane of every log, each in a column of the library's data. Lanes of
  // one log that do not overlap in time share a column, a break between
  // them, so that a clock set back now and then still gives a few columns.
  const lanes = [];
  const dataColumns = [];  // {series, end}: the log, and the latest stamp of its lanes so far
  series.forEach((s, index) => {
    const own = [];
    for (const lane of s.lanes) {
      const first = s.time[lane.start], last = s.time[lane.end - 1];
      let column = own.find((c) => dataColumns[c].end < first);
      const follows = column !== undefined;
      if (follows) {
        dataColumns[column].end = last;
      } else {
        column = dataColumns.length;
        dataColumns.push({ series: index, end: last });
        own.push(column);
      }
      lanes.push({ series: index, lane, column, follows, xs: [], at: [] });
    }
  });
  const columnsOf = (index) => dataColumns.flatMap((c, k) => (c.series === index ? [k] : []));

  let wholeStart = Infinity, wholeEnd = -Infinity;
  for (const s of series) {
    for (let i = 0; i < s.n; i++) {
      if (s.time[i] < wholeStart) wholeStart = s.time[i];
      if (s.time[i] > wholeEnd) wholeEnd = s.time[i];
    }
  }
  if (wholeStart > wholeEnd) wholeStart = wholeEnd = 0;
  // The window, where it is given, is the whole span.
  if (carried.window[0] !== null) wholeStart = carried.window[0];
  if (carried.window[1] !== null) wholeEnd = carried.window[1];
  if (wholeStart >= wholeEnd) {  // a single stamp: ten minutes around it
    const middle = (wholeStart + wholeEnd) / 2;
    wholeStart = middle - 300;
    wholeEnd = middle + 300;
  }

  function offsetAt(t) {
    const k = lowerBound(zone.length, (m) => zone[m][0] <= t);
    return zone[Math.max(0, k - 1)][1];
  }

  // The wall-clock time of an instant, as seconds on the civil calendar.
  function local(t) { return t + offsetAt(t); }

  // The earliest instant at which the clocks show a wall-clock time (the one
  // before the change for a time that a change skips).
  function instantOf(wall) {
    let best = Infinity;
    for (const [, offset] of zone) if (offsetAt(wall - offset) === offset) best = Math.min(best, wall - offset);
    return best !== Infinity ? best : wall - offsetAt(wall);
  }

  function pad(n, width) { return String(n).padStart(width, "0"); }

  // An instant as the log writes its stamp.
  function stamp(t) { return wallStamp(local(t)); }

  // A wall-clock time (seconds on the civil calendar) as the log writes it.
  function wallStamp(wall) {
    const d = new Date(wall * 1000);
    const y = d.getUTCFullYear();
    return (y < 0 ? "-" + pad(-y, 4) : pad(y, 4)) + "-" + pad(d.getUTCMonth() + 1, 2) + "-" + pad(d.getUTCDate(), 2) +
      " " + pad(d.getUTCHours(), 2) + ":" + pad(d.getUTCMinutes(), 2) + ":" + pad(d.getUTCSeconds(), 2);
  }

  function number(v) { return Math.abs(v) < 1e15 ? v.toFixed(4) : v.toPrecision(6); }

  // A record's value with the log's four decimals.
  function valueText(s, i) {
    if (!s.scaled) return number(s.value[i]);
    const r = s.scaled[i], a = Math.abs(r);
    return (r < 0 ? "-" : "") + Math.floor(a / kScale) + "." + pad(a % kScale, 4);
  }

  function lowerBound(n, less) {
    let lo = 0, hi = n;
    while (lo < hi) {
      const m = (lo + hi) >>> 1;
      if (less(m)) lo = m + 1; else hi = m;
    }
    return lo;
  }

  // Fills out.xs (stamps) and out.at (record indices, -1 for a break in the
  // line) with the points of one lane for the times [from, to] in columns of
  // `width` seconds. Gives whether the columns `first` to `last` (of the view)
  // hold every record there.
  function thin(s, lane, from, to, width, first, last, out) {
    out.xs = [];
    out.at = [];
    const t = s.time;
    let index = null;
    for (const level of s.levels) if (level.width <= width) index = level.index;
    let lo = lane.start, hi = lane.end, at = (k) => k;
    if (index) {
      lo = lowerBound(index.length, (m) => index[m] < lane.start);
      hi = lowerBound(index.length, (m) => index[m] < lane.end);
      at = (k) => index[k];
    }
    let p0 = lo + lowerBound(hi - lo, (m) => t[at(lo + m)] < from);
    let p1 = lo + lowerBound(hi - lo, (m) => t[at(lo + m)] <= to);
    // The points just beyond, where the line runs on past an end; a lane
    // with nothing in the times gives none unless its line crosses them all.
    const before = p0 > lo ? at(p0 - 1) : -1, after = p1 < hi ? at(p1) : -1;
    if (p1 > p0) {
      if (before >= 0 && s.run[before] === s.run[at(p0)]) p0--;
      if (after >= 0 && s.run[after] === s.run[at(p1 - 1)]) p1++;
    } else if (before >= 0 && after >= 0 && s.run[before] === s.run[after]) {
      p0--;
      p1++;
    }
    // Few enough records: all of them, thinned by nothing.
    const all = !index && p1 - p0 <= kPerColumn * Math.max(1, (to - from) / width);
    let every = !index;
    let column = NaN, count = 0, f = -1, l = -1, low = -1, high = -1;
    let previous = -1, previousColumn = NaN;
    const emit = (i) => {
      if (previous >= 0 && s.run[i] !== s.run[previous] && column !== previousColumn) {
        // A gap wider than a column, or stamps going back: the line breaks.
        out.xs.push((t[previous] + t[i]) / 2);
        out.at.push(-1);
      }
      out.xs.push(t[i]);
      out.at.push(i);
      previous = i;
      previousColumn = column;
    };
    const flush = () => {
      if (f < 0) return;
      const picked = [f, low, high, l].sort((a, b) => a - b);
      let kept = 0;
      for (let k = 0; k < 4; k++) {
        if (k > 0 && picked[k] === picked[k - 1]) continue;
        emit(picked[k]);
        kept++;
      }
      if (kept < count && column >= first && column <= last) every = false;
    };
    for (let k = p0; k < p1; k++) {
      const i = at(k);
      const c = Math.floor((t[i] - from) / width);
      if (all) {
        column = c;
        emit(i);
        continue;
      }
      if (c !== column) {
        flush();
        column = c;
        f = low = high = l = i;
        count = 0;
      }
      count++;
      if (s.value[i] < s.value[low]) low = i;
      if (s.value[i] > s.value[high]) high = i;
      l = i;
    }
    if (!all) flush();
    return every;
  }

  let graph = null;
  let made = null;  // the view the library's data was made for: {start, end, every}

  // The library's data for the view [start, end]: a row per point, the stamp
  // first and then a column per lane.
  function dataFor(start, end) {
    const columns = Math.max(1, Math.round(graph ? graph.getArea().w : chart.clientWidth - 90));
    const span = end - start;
    const width = span / columns;
    const from = start - kAside * span, to = end + kAside * span;
    const first = kAside * columns, last = first + columns - 1;
    let every = true;
    let rows = [];
    const row = (x, column, value) => {
      const r = new Array(dataColumns.length + 1).fill(null);
      r[0] = x * 1000;
      r[column + 1] = value;
      rows.push(r);
    };
    for (const entry of lanes) {
      const s = series[entry.series];
      every = thin(s, entry.lane, from, to, width, first, last, entry) && every;
      // A lane after another in its column: not joined to it.
      if (entry.follows && entry.xs.length > 0) row(entry.xs[0] - 0.5, entry.column, NaN);
      for (let k = 0; k < entry.xs.length; k++)
        row(entry.xs[k], entry.column, entry.at[k] < 0 ? NaN : s.value[entry.at[k]]);
    }
    if (lanes.length > 1) rows.sort((a, b) => a[0] - b[0]);
    if (rows.length === 0) {
      // Nothing in the view: an empty frame over it.
      rows = [start, end].map((x) => [x * 1000].concat(new Array(dataColumns.length).fill(NaN)));
    }
    for (const row of rows) row[0] = new Date(row[0]);
    return { rows, every, from, width };
  }

  function show(start, end) {
    if (!(end - start >= kShortestSpan)) {
      const middle = (start + end) / 2;
      start = middle - kShortestSpan / 2;
      end = middle + kShortestSpan / 2;
    }
    if (end - start >= wholeEnd - wholeStart) {
      start = wholeStart;
      end = wholeEnd;
    }
    const data = dataFor(start, end);
    made = { start, end, every: data.every, from: data.from, width: data.width };
    const dateWindow = [start * 1000, end * 1000];
    if (graph) graph.updateOptions({ file: data.rows, dateWindow });
    else graph = new Dygraph(chart, data.rows, Object.assign(options(), { dateWindow }));
    windowText.textContent = stamp(start) + " to " + stamp(end) + ": " +
      (data.every ? "every record" : "the first, lowest, highest and last record of each pixel column");
    hideReadout();
  }

  function whole() { show(wholeStart, wholeEnd); }

  let settling = null;
  function drawn(g) {
    document.body.dataset.draws = String(Number(document.body.dataset.draws || 0) + 1);
    if (window.airlogFirstDrawn === undefined) window.airlogFirstDrawn = performance.now();
    if (!made) return;
    const range = g.xAxisRange();
    const tolerance = (made.end - made.start) * 1e-9;
    if (Math.abs(range[0] / 1000 - made.start) <= tolerance && Math.abs(range[1] / 1000 - made.end) <= tolerance) return;
    // A pan or a drag zoom moved the view: new points once it rests.
    clearTimeout(settling);
    settling = setTimeout(() => {
      const now = graph.xAxisRange();
      show(now[0] / 1000, now[1] / 1000);
    }, kSettle);
  }

  // The time axis' ticks: round wall-clock times of the log's zone, at their
  // instants.
  function timeTicks(start, end, pixels, opts, g, values) {
    const ticks = Dygraph.dateTicker(local(start / 1000) * 1000, local(end / 1000) * 1000, pixels, opts, g, values);
    return ticks.map((tick) => ({ v: instantOf(tick.v / 1000) * 1000, label: tick.label }));
  }

  // A tick's label, from its wall-clock time.
  function timeLabel(date, granularity) {
    const G = Dygraph.Granularity;
    const iso = wallStamp(date.getTime() / 1000);
    if (granularity >= G.ANNUAL) return iso.slice(0, 4);
    if (granularity >= G.MONTHLY) return iso.slice(0, 7);
    if (granularity >= G.DAILY) return iso.slice(5, 10);
    if (granularity >= G.MINUTELY) return iso.slice(11, 16);
    return iso.slice(11, 19);
  }

  // A value tick's label: at most the log's four decimals, and powers of ten
  // for the very large, so that a label fits its margin.
  function valueLabel(v) {
    return Math.abs(v) < 1e6 ? String(Number(v.toFixed(4))) : v.toExponential(3).replace("e+", "e");
  }

  // Records whose mean did not fit the log's field: a short tick each at the
  // top edge, in the log's colour.
  function markOffScale(context, area, g) {
    const [start, end] = g.xAxisRange();
    series.forEach((s, index) => {
      if (!visible[index] || s.offScale.length === 0) return;
      context.save();
      context.strokeStyle = g.getColors()[columnsOf(index)[0]];
      context.lineWidth = 1.5;
      context.beginPath();
      for (const t of s.offScale) {
        if (t * 1000 < start || t * 1000 > end) continue;
        const x = g.toDomXCoord(t * 1000);
        context.moveTo(x, area.y);
        context.lineTo(x, area.y + 7);
      }
      context.stroke();
      context.restore();
    });
  }

  function wheel(event, g) {
    event.preventDefault();
    const range = g.xAxisRange();
    const pointer = g.toDataXCoord(g.eventToDomCoords(event)[0]);
    const step = event.deltaMode === 1 ? 0.05 : event.deltaMode === 2 ? 1 : 0.002;
    const factor = Math.exp(Math.max(-1, Math.min(1, event.deltaY * step)));
    show((pointer - (pointer - range[0]) * factor) / 1000, (pointer + (range[1] - pointer) * factor) / 1000);
  }

  function options() {
    return {
      labels: ["time"].concat(dataColumns.map((_, k) => "column " + k)),
      colors: dataColumns.map((column) => getComputedStyle(document.querySelector(
        '#legend .legend[data-series="' + column.series + '"]')).getPropertyValue("--colour").trim()),
      visibility: dataColumns.map((column) => visible[column.series]),
      connectSeparatedPoints: true,  // other lanes' rows are no gap; a NaN is
      strokeWidth: 1.5,
      pointSize: 2,  // a record alone between two gaps: a dot, as on the SVG chart
      labelsUTC: true,
      legend: "never",
      showLabelsOnHighlight: false,
      highlightCircleSize: 0,
      gridLineColor: "#e2e2e2",
      axisLineColor: "#999",
      axisLabelFontSize: 11,
      ylabel: chart.dataset.ylabel,
      yLabelWidth: 16,
      rightGap: 24,
      xRangePad: 0,
      yRangePad: 8,
      axes: {
        x: { ticker: timeTicks, axisLabelFormatter: timeLabel, pixelsPerLabel: 48 },
        y: { axisLabelFormatter: valueLabel, axisLabelWidth: 56 },
      },
      interactionModel: Object.assign({}, Dygraph.defaultInteractionModel, {
        wheel,
        dblclick: (event) => { event.preventDefault(); whole(); },
      }),
      series: Object.fromEntries(dataColumns.map((column, k) => ["column " + k, { strokePattern: series[column.series].dash }])),
      underlayCallback: markOffScale,
      drawCallback: drawn,
    };
  }

  // The readout: the record nearest the pointer, with its log's name.
  const marker = document.createElement("div");
  marker.className = "marker";
  marker.hidden = true;
  frame.appendChild(marker);

  function hideReadout() {
    readout.hidden = true;
    marker.hidden = true;
  }

  function pointAt(px, py) {
    let best = null, bestDistance = kPickRadius * kPickRadius;
    const x = graph.toDataXCoord(px) / 1000;
    lanes.forEach((entry) => {
      if (!visible[entry.series]) return;
      const s = series[entry.series];
      const consider = (k) => {
        const dx = graph.toDomXCoord(entry.xs[k] * 1000) - px;
        if (Math.abs(dx) > kPickRadius) return false;
        const i = entry.at[k];
        if (i >= 0) {
          const dy = graph.toDomYCoord(s.value[i]) - py;
          const distance = dx * dx + dy * dy;
          if (distance < bestDistance) { bestDistance = distance; best = { series: entry.series, lane: entry.lane, index: i }; }
        }
        return true;
      };
      const k = lowerBound(entry.xs.length, (m) => entry.xs[m] < x);
      for (let j = k; j < entry.xs.length && consider(j); j++);
      for (let j = k - 1; j >= 0 && consider(j); j--);
    });
    return best;
  }

  // What the pixel column of record i stands for, when the view is thinned:
  // its records (of the record's lane) with their time span, first, lowest,
  // highest and last value; null when the column holds that record alone.
  function columnSummary(s, lane, i) {
    if (made.every) return null;
    const column = Math.floor((s.time[i] - made.from) / made.width);
    const start = made.from + column * made.width, end = start + made.width;
    const t = s.time, n = lane.end - lane.start;
    const a = lane.start + lowerBound(n, (m) => t[lane.start + m] < start);
    const b = lane.start + lowerBound(n, (m) => t[lane.start + m] < end);
    if (b - a < 2) return null;
    let low = a, high = a;
    for (let k = a + 1; k < b; k++) {
      if (s.value[k] < s.value[low]) low = k;
      if (s.value[k] > s.value[high]) high = k;
    }
    const from = stamp(t[a]).slice(0, 16), to = stamp(t[b - 1]).slice(0, 16);
    return (b - a) + " records " + from + " to " + (to.slice(0, 10) === from.slice(0, 10) ? to.slice(11) : to) +
      ", first " + valueText(s, a) + ", lowest " + valueText(s, low) + ", highest " + valueText(s, high) +
      ", last " + valueText(s, b - 1);
  }

  frame.addEventListener("mousemove", (event) => {
    if (!graph) return;
    const [px, py] = graph.eventToDomCoords(event);
    const area = graph.getArea();
    const point = px >= area.x && px <= area.x + area.w && py >= area.y && py <= area.y + area.h ? pointAt(px, py) : null;
    if (!point) { hideReadout(); return; }
    const s = series[point.series];
    readout.replaceChildren();
    for (const [cls, text] of [["name", names[point.series]], ["time", stamp(s.time[point.index])],
                               ["value", valueText(s, point.index)]]) {
      const part = document.createElement("span");
      part.className = cls;
      part.textContent = text;
      if (readout.childNodes.length > 0) readout.append(" ");
      readout.append(part);
    }
    const summary = columnSummary(s, point.lane, point.index);
    if (summary) {
      const line = document.createElement("div");
      line.className = "column";
      line.textContent = "its pixel column: " + summary;
      readout.append(line);
    }
    readout.hidden = false;
    const mx = graph.toDomXCoord(s.time[point.index] * 1000), my = graph.toDomYCoord(s.value[point.index]);
    marker.style.left = mx + "px";
    marker.style.top = my + "px";
    marker.style.background = graph.getColors()[columnsOf(point.series)[0]];
    marker.hidden = false;
    let left = px + 14;
    if (left + readout.offsetWidth > frame.clientWidth) left = Math.max(0, px - 14 - readout.offsetWidth);
    readout.style.left = left + "px";
    readout.style.top = (py + 18) + "px";
  });
  frame.addEventListener("mouseleave", hideReadout);

  document.querySelectorAll("#legend .legend:not(:disabled)").forEach((button) => {
    button.addEventListener("click", () => {
      const index = Number(button.dataset.series);
      visible[index] = !visible[index];
      button.setAttribute("aria-pressed", String(visible[index]));
      graph.setVisibility(columnsOf(index), visible[index]);
      hideReadout();
    });
  });
  document.getElementById("whole").addEventListener("click", whole);

  // The keyboard, with the chart focused: + and - zoom around the middle,
  // the arrows pan by a fifth of the view, Home shows the whole span.
  // The library keeps a press on the chart from focusing it: focus it here.
  frame.addEventListener("mousedown", () => frame.focus({ preventScroll: true }));
  frame.addEventListener("keydown", (event) => {
    if (!made || event.ctrlKey || event.metaKey || event.altKey) return;
    const span = made.end - made.start, middle = (made.start + made.end) / 2;
    const moves = {
      "+": () => show(middle - span / 4, middle + span / 4),
      "=": () => show(middle - span / 4, middle + span / 4),
      "-": () => show(middle - span, middle + span),
      ArrowLeft: () => show(made.start - span / 5, made.end - span / 5),
      ArrowRight: () => show(made.start + span / 5, made.end + span / 5),
      Home: whole,
    };
    const move = moves[event.key];
    if (!move) return;
    event.preventDefault();
    move();
  });

  // For scripts that drive the page (the tests): the view and the library.
  window.airlogChart = {
    show, whole, names,
    graph: () => graph,
    view: () => made,
    // The library's data columns (after the stamps) that hold a log's lanes.
    lanesOf: columnsOf,
  };

  whole();
})();
