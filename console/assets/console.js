// The kjobs console's pages: a small router over the hash of the address,
// and one function per page that asks the API (the command's own --json
// documents) and renders what it answers. Text is always set as text,
// never parsed as markup; no library is used.
'use strict';

(function () {
  const main = () => document.getElementById('main');

  // --- Building blocks ------------------------------------------------------

  // el('a', {href: '#/'}, 'text', child...): an element with attributes
  // ("class" and data-* included) and children (strings become text).
  function el(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) {
      if (value === null || value === undefined || value === false) continue;
      if (name === 'onclick') node.addEventListener('click', value);
      else if (name === 'oninput') node.addEventListener('input', value);
      else if (name === 'onchange') node.addEventListener('change', value);
      else node.setAttribute(name, value === true ? '' : String(value));
    }
    for (const child of children.flat()) {
      if (child === null || child === undefined || child === false) continue;
      node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  }

  function svg(tag, attributes, ...children) {
    const node = document.createElementNS('http://www.w3.org/2000/svg', tag);
    for (const [name, value] of Object.entries(attributes || {})) node.setAttribute(name, String(value));
    for (const child of children.flat()) {
      node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  }

  // An API call: {ok, status, data, warnings}. A refusal's data is
  // {error, exit-status}, as the command's failure line and exit code.
  async function api(path, body) {
    const options = {credentials: 'same-origin', headers: {}};
    if (body !== undefined) {
      options.method = 'POST';
      options.headers['Content-Type'] = 'application/json';
      options.body = JSON.stringify(body);
    }
    const response = await fetch('/api/' + path, options);
    let data = null;
    try { data = await response.json(); } catch (e) { data = {error: response.statusText}; }
    let warnings = [];
    const header = response.headers.get('Kjobs-Warnings');
    if (header) { try { warnings = JSON.parse(header); } catch (e) { warnings = [header]; } }
    return {ok: response.ok, status: response.status, data: data, warnings: warnings};
  }

  function show(...nodes) {
    const target = main();
    target.replaceChildren(...nodes.flat());
  }

  function failure(answer) {
    return el('p', {class: 'error message', role: 'alert'},
      (answer.data && answer.data.error) || ('the console answered ' + answer.status));
  }

  const pad = (n) => String(n).padStart(2, '0');
  const isoDay = (date) => date.getUTCFullYear() + '-' + pad(date.getUTCMonth() + 1) + '-' + pad(date.getUTCDate());
  // A day "YYYY-MM-DD" as a UTC date, for day arithmetic that no zone moves.
  const dayOf = (text) => new Date(text + 'T00:00:00Z');
  const addDays = (text, days) => { const d = dayOf(text); d.setUTCDate(d.getUTCDate() + days); return isoDay(d); };
  const monthNames = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August',
    'September', 'October', 'November', 'December'];

  // What a firing's mark means, in the words of `kjobs next`.
  function firingNote(firing) {
    const ruleTime = firing.wall.substring(11, 16);
    if (firing.mark === 'gap') return ruleTime + ' does not exist on this day; fires at ' + firing.moment.substring(11, 16);
    if (firing.mark === 'fold') return 'first of two ' + ruleTime;
    return '';
  }

  function stateClass(state) {
    return state === 'succeeded' ? 'state-ok'
      : (state === 'failed' || state === 'timed out' || state === 'interrupted' || state === 'missed') ? 'state-bad' : '';
  }

  let zoneName = '';
  let eventsCache = null;
  async function events() {
    if (eventsCache === null) {
      const answer = await api('events');
      eventsCache = answer.ok ? answer.data : [];
    }
    return eventsCache;
  }

  // --- Dashboard ------------------------------------------------------------

  // What a status row's next firing says of a clock change, as `kjobs status` words it.
  function nextNote(row) {
    const notes = [];
    if (row['next-mark'] === 'gap') notes.push('moved by the clock change');
    if (row['next-mark'] === 'fold') notes.push('first of two');
    if (row.skipped) notes.push('skipped by request');
    if (row.postponed) notes.push('postponed to ' + row.postponed.start.replace('T', ' '));
    const paused = row.controls && row.controls.paused;
    if (paused) notes.push((paused['every-event'] ? 'every event paused' : 'paused') + (paused.until ? ' until ' + paused.until.replace('T', ' ') : ''));
    return notes.join('; ');
  }

  // A pause as `kjobs status` words it: "paused since ... until ... (reason)".
  function pauseWords(paused) {
    return (paused['every-event'] ? 'every event paused' : 'paused') +
      ' since ' + paused.since.replace('T', ' ') + (paused.until ? ' until ' + paused.until.replace('T', ' ') : '') +
      (paused.reason ? ' (' + paused.reason + ')' : '');
  }

  // The pause of a row's own event (a pause of every event is told once,
  // for all of them); null when it has none.
  function ownPause(row) {
    const paused = row.controls && row.controls.paused;
    return paused && !paused['every-event'] ? paused : null;
  }

  // Why a row needs a look, in a few words; '' when it does not. A run
  // ended by its time limit says so (an older agent recorded it as failed);
  // an event paused on its own is held back until someone resumes it.
  function attentionWhy(row) {
    const why = [];
    if (row.result === 'timed out' || (row.result === 'failed' && row['timed-out'])) why.push('timed out');
    else if (row.result === 'failed') why.push('failed' + (row['exit-status'] !== null ? ' (exit ' + row['exit-status'] + ')' : ''));
    else if (row.result === 'interrupted' || row.result === 'missed') why.push(row.result);
    if (row.missed > 0) why.push('missed ' + row.missed + (row.missed === 1 ? ' firing' : ' firings'));
    for (const name of row['missing-sessions']) why.push('session ' + name + ' is not stored');
    if (row['run-on-unserved']) why.push('runs on ' + row['run-on'] + ', which no live agent has');
    if (ownPause(row)) why.push(pauseWords(ownPause(row)));
    if (row.attention && !why.length) why.push('needs a look');
    return why.join(', ');
  }

  async function dashboard() {
    const answer = await api('status');
    if (!answer.ok) return show(el('h1', {}, 'Dashboard'), failure(answer));
    const agents = answer.data.agents;
    const rows = answer.data.events.slice();
    // What needs a look first; otherwise the command's order (next firing).
    rows.sort((a, b) => (b.attention ? 1 : 0) - (a.attention ? 1 : 0));
    const items = [];
    if (agents.alive === 0 && rows.some((row) => row.active)) {
      items.push(el('li', {'data-kind': 'no-agent', class: 'bad'}, 'No agent is running: nothing will run'));
    }
    const allPaused = rows.map((row) => row.controls && row.controls.paused).find((p) => p && p['every-event']);
    if (allPaused) items.push(el('li', {'data-kind': 'all-paused', class: 'bad'}, pauseWords(allPaused)));
    for (const row of rows.filter((r) => r.attention || (r.active && ownPause(r)))) {
      items.push(el('li', {'data-kind': 'event', 'data-event': row.event},
        el('a', {href: '#/event/' + row.event}, 'event ' + row.event), row.description ? ' (' + row.description + ')' : '',
        ': ', el('span', {class: 'bad'}, attentionWhy(row))));
    }
    const active = rows.filter((row) => row.active).length;
    const table = el('table', {id: 'status'},
      el('thead', {}, el('tr', {}, ['', 'Event', 'Description', 'Sessions', 'Next', 'Last run', 'Last success', 'Result']
        .map((title) => el('th', {}, title)))),
      el('tbody', {}, rows.map((row) => el('tr', {class: row.attention ? 'attention' : null, 'data-event': row.event},
        el('td', {class: 'bad'}, row.attention ? '!' : ''),
        el('td', {}, el('a', {href: '#/event/' + row.event}, 'event ' + row.event)),
        el('td', {}, row.description),
        el('td', {}, row.sessions.map((name) => row['missing-sessions'].includes(name) ? name + ' (not stored)' : name).join(', '),
          row['run-on'] ? el('span', {class: 'note' + (row['run-on-unserved'] ? ' bad' : '')}, ' on ' + row['run-on']) : null),
        el('td', {class: 'next' + (row['next-mark'] ? ' moved' : ''), 'data-mark': row['next-mark'] || ''},
          row.next ? row.next.replace('T', ' ') : (row.active ? '-' : 'inactive'),
          nextNote(row) ? el('span', {class: 'note'}, nextNote(row)) : null),
        el('td', {}, row.last ? row.last.replace('T', ' ') : '-'),
        el('td', {class: 'last-success'}, row['last-success'] ? row['last-success'].replace('T', ' ') : '-'),
        el('td', {class: row.attention ? 'bad' : stateClass(row.result)},
          row.missed > 0 ? 'missed ' + row.missed : (row.active ? (row.result || '-') : 'inactive'),
          row['exit-status'] !== null && row.result === 'failed' ? ' (exit ' + row['exit-status'] + ')' : ''),
      ))));
    const agentTable = el('table', {id: 'agents'},
      el('thead', {}, el('tr', {}, ['State', 'Machine', 'PID', 'Last beat', 'Zone', 'Events', 'Version']
        .map((title) => el('th', {}, title)))),
      el('tbody', {}, agents.agents.map((agent) => el('tr', {'data-state': agent.state},
        el('td', {class: agent.state === 'alive' ? 'state-ok' : 'state-bad'}, agent.state),
        el('td', {}, agent.machine), el('td', {}, agent.pid),
        el('td', {}, agent['last-beat'].replace('T', ' ') + ' (' + agent['age-seconds'] + ' s ago)'),
        el('td', {}, agent.zone), el('td', {}, agent.events), el('td', {}, agent.version)))));
    show(el('h1', {}, 'Dashboard'),
      items.length ? el('section', {id: 'attention'}, el('h2', {}, 'Needs a look'), el('ul', {}, items)) : null,
      el('div', {class: 'cards'},
        el('div', {class: 'card'}, el('b', {}, rows.length), 'events'),
        el('div', {class: 'card'}, el('b', {}, active), 'active'),
        el('div', {class: 'card', id: 'attention-count'}, el('b', {class: items.length ? 'bad' : 'ok'}, items.length), 'need a look'),
        el('div', {class: 'card', id: 'agents-alive'}, el('b', {class: agents.alive ? 'ok' : 'bad'}, agents.alive),
          agents.alive === 1 ? 'agent alive' : 'agents alive')),
      rows.length ? table : el('p', {}, 'No events in the schedule yet. ', el('a', {href: '#/new'}, 'Add one.')),
      el('h2', {}, 'Agents'),
      agents.agents.length ? agentTable : el('p', {class: 'muted', id: 'no-agents'}, 'No agent has a heartbeat in the profile.'));
  }

  // --- Calendar -------------------------------------------------------------

  const kPerDayMonth = 6;
  const kPerDayWeek = 200;

  async function calendar(args) {
    const week = args[0] === 'week';
    const today = isoDay(new Date(Date.now() - new Date().getTimezoneOffset() * 60000));
    let query;
    let anchor;
    if (week) {
      anchor = args[1] || today;
      query = 'week=' + encodeURIComponent(anchor) + '&per-day=' + kPerDayWeek;
    } else {
      anchor = args[0] || today.substring(0, 7);
      query = 'month=' + encodeURIComponent(anchor) + '&per-day=' + kPerDayMonth;
    }
    const started = performance.now();
    const answer = await api('calendar?' + query);
    if (!answer.ok) return show(el('h1', {}, 'Calendar'), failure(answer));
    const doc = answer.data;
    const described = new Map(doc.events.map((event) => [event.event, event]));
    let title;
    let previous;
    let next;
    if (week) {
      title = doc.first + ' to ' + doc.last;
      previous = '#/calendar/week/' + addDays(doc.first, -7);
      next = '#/calendar/week/' + addDays(doc.first, 7);
    } else {
      const [year, month] = doc.first.split('-').map(Number);
      title = monthNames[month - 1] + ' ' + year;
      previous = '#/calendar/' + (month === 1 ? (year - 1) + '-12' : year + '-' + pad(month - 1));
      next = '#/calendar/' + (month === 12 ? (year + 1) + '-01' : year + '-' + pad(month + 1));
    }
    const grid = el('div', {class: 'grid' + (week ? ' week' : ''), id: 'calendar-grid'},
      ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'].map((name) => el('div', {class: 'head'}, name)));
    // The month's first day sits under its weekday; the cells before it stay empty.
    const lead = week ? 0 : (dayOf(doc.first).getUTCDay() + 6) % 7;
    for (let i = 0; i < lead; ++i) grid.append(el('div', {class: 'day outside'}));
    for (const day of doc.days) {
      const cell = el('div', {class: 'day' + (day.date === today ? ' today' : ''), 'data-date': day.date,
        'data-count': day.count},
        el('span', {class: 'date'}, week ? day.weekday + ' ' + day.date.substring(8) : Number(day.date.substring(8))),
        day.count ? el('span', {class: 'count'}, day.count + (day.count === 1 ? ' firing' : ' firings')) : null,
        day['clock-change'] ? el('span', {class: 'change', title: 'clock change at ' + day['clock-change'].instant},
          'clocks ' + (day['clock-change']['by-seconds'] > 0 ? 'forward' : 'back') + ': ' + day['clock-change'].from + ' \u2192 ' + day['clock-change'].to) : null);
      for (const firing of day.firings) {
        const event = described.get(firing.event) || {description: '', sessions: []};
        const note = firingNote(firing);
        const label = firing.moment.substring(11, 16) + ' #' + firing.event + ' ' + (event.description || event.sessions.join(', '));
        // What an operator asked of this one firing, or of the event then.
        const held = firing.skipped ? 'skipped' : firing['postponed-to'] ? 'postponed' : firing.paused ? 'paused' : '';
        cell.append(el('a', {class: 'firing' + (firing.mark === 'gap' ? ' moved' : firing.mark === 'fold' ? ' fold' : '') + (held ? ' held ' + held : ''),
          href: '#/event/' + firing.event, 'data-event': firing.event, 'data-mark': firing.mark || '', 'data-control': held,
          title: (note ? note + ' \u2014 ' : '') + firing.instant},
          label, firing.mark === 'gap' ? ' (moved from ' + firing.wall.substring(11, 16) + ')' : '',
          firing.skipped ? ' (skipped)' : '',
          firing['postponed-to'] ? ' (postponed to ' + firing['postponed-to'].substring(11, 16) + ')' : '',
          firing.paused && !firing.skipped ? ' (paused)' : ''));
      }
      if (day.count > day.firings.length) {
        cell.append(el('a', {class: 'more', href: '#/calendar/week/' + day.date}, '+' + (day.count - day.firings.length) + ' more'));
      }
      grid.append(cell);
    }
    show(el('h1', {}, 'Calendar'),
      el('div', {class: 'toolbar'},
        el('a', {class: 'button', href: previous, id: 'calendar-previous'}, '\u2039'),
        el('span', {class: 'title', id: 'calendar-title'}, title),
        el('a', {class: 'button', href: next, id: 'calendar-next'}, '\u203a'),
        el('a', {class: 'button', href: week ? '#/calendar/' + doc.first.substring(0, 7) : '#/calendar/week/' + (args[0] ? doc.first : today)},
          week ? 'Month' : 'Week'),
        el('span', {class: 'muted', id: 'calendar-summary'}, doc.firings + ' firings of ' + doc['events-firing'] +
          ' events in ' + doc.zone)),
      grid);
    document.body.setAttribute('data-rendered-ms', Math.round(performance.now() - started));
  }

  // --- Rule editor with the reader's preview ---------------------------------

  // An input for a rule, the next firings the library reads from it, its
  // notes (ignored words, clock changes) and its refusal beside it.
  function ruleField(id, onReady) {
    const input = el('input', {id: id, class: 'wide', placeholder: 'WEEKLY 22:00:00 MON FRI', autocomplete: 'off'});
    const error = el('span', {class: 'error', id: id + '-error', role: 'alert'});
    const notes = el('ul', {class: 'notes', id: id + '-notes'});
    const preview = el('ol', {class: 'preview', id: id + '-preview'});
    let pending = 0;
    input.addEventListener('input', () => {
      const asked = ++pending;
      setTimeout(async () => {
        if (asked !== pending) return;
        const rule = input.value.trim();
        if (!rule) { error.textContent = ''; notes.replaceChildren(); preview.replaceChildren(); return; }
        const answer = await api('next?count=5&rule=' + encodeURIComponent(rule));
        if (asked !== pending) return;
        error.textContent = answer.ok ? '' : (answer.data.error || 'refused');
        notes.replaceChildren(...answer.warnings.map((w) => el('li', {}, w)));
        preview.replaceChildren(...(answer.ok ? answer.data : []).map((firing) => el('li', {'data-mark': firing.mark || ''},
          firing.moment + ' ' + firing.abbreviation + ' ' + firing.weekday,
          firingNote(firing) ? el('span', {class: 'muted'}, '  ' + firingNote(firing)) : null)));
        if (onReady) onReady(answer.ok);
      }, 150);
    });
    return {input, error, block: el('div', {class: 'field'},
      el('label', {for: id}, 'Rule'), input, error, notes, el('div', {class: 'muted'}, 'Next firings:'), preview)};
  }

  // --- Event ----------------------------------------------------------------

  async function eventPage(args) {
    const number = args[0];
    const answer = await api('events/' + encodeURIComponent(number));
    if (!answer.ok) return show(el('h1', {}, 'Event ' + number), failure(answer));
    const event = answer.data;
    const said = el('span', {class: 'message', id: 'action-result', role: 'status'});
    const act = async (path, body) => {
      said.textContent = '\u2026';
      said.className = 'message';
      const result = await api('events/' + event.number + '/' + path, body === undefined ? {} : body);
      eventsCache = null;
      if (!result.ok) {
        said.textContent = result.data.error || 'refused';
        said.className = 'error message';
        return false;
      }
      said.textContent = result.data.said || result.data.done || 'done';
      return true;
    };
    const rule = ruleField('rule-input');
    const addRule = el('button', {id: 'add-rule', onclick: async () => {
      if (await act('rules', {rule: rule.input.value.trim()})) route();
      else { rule.error.textContent = said.textContent; said.textContent = ''; }
    }}, 'Add rule');
    // One firing skipped or postponed, the event paused: what the agents do instead.
    const controls = event.controls || {skips: [], postpones: [], paused: null};
    const postponeBy = el('input', {id: 'postpone-by', value: '1h', size: 6, 'aria-label': 'Postpone by'});
    const pauseUntil = el('input', {id: 'pause-until', placeholder: 'until (optional)', size: 16});
    const controlError = el('span', {class: 'error', id: 'control-error', role: 'alert'});
    const control = async (path, body) => {
      controlError.textContent = '';
      if (await act(path, body)) route();
      else { controlError.textContent = said.textContent; said.textContent = ''; }
    };
    const paused = controls.paused;
    const controlList = el('ul', {id: 'controls'},
      controls.skips.map((at) => el('li', {'data-control': 'skip'}, 'skipped: the firing of ' + at.replace('T', ' '))),
      controls.postpones.map((p) => el('li', {'data-control': 'postpone'},
        'postponed: the firing of ' + p.firing.replace('T', ' ') + ' starts at ' + p.start.replace('T', ' '))),
      paused ? el('li', {'data-control': 'pause'}, pauseWords(paused)) : null);
    const history = el('tbody', {id: 'event-history'});
    const refreshHistory = async () => {
      const runs = await api('history?event=' + event.number);
      history.replaceChildren(...(runs.ok ? runs.data : []).slice(0, 20).map(historyRow));
    };
    show(el('h1', {}, 'Event ' + event.number + (event.description ? ': ' + event.description : '')),
      el('p', {}, 'Sessions: ', event.sessions.join(', ') || '-',
        event['missing-sessions'].length ? el('span', {class: 'bad'}, ' (not stored: ' + event['missing-sessions'].join(', ') + ')') : '',
        ' \u00b7 ', el('span', {id: 'event-state', class: event.active ? 'ok' : 'bad'}, event.active ? 'active' : 'inactive')),
      el('div', {class: 'toolbar'},
        el('button', {id: event.active ? 'disable' : 'enable', class: 'secondary',
          onclick: async () => { if (await act(event.active ? 'disable' : 'enable')) route(); }},
        event.active ? 'Disable' : 'Enable'),
        el('button', {id: 'run-now', onclick: async () => { await act('run'); await refreshHistory(); }}, 'Run now'),
        said),
      el('h2', {}, 'This event\'s runs held back'),
      controlList.children.length ? controlList : el('p', {class: 'muted', id: 'controls'}, 'Nothing skipped, postponed or paused.'),
      el('div', {class: 'toolbar'},
        el('button', {id: 'skip-next', class: 'secondary', onclick: () => control('skip')}, 'Skip next'),
        el('button', {id: 'postpone', class: 'secondary', onclick: () => control('postpone', {by: postponeBy.value.trim()})}, 'Postpone next by'),
        postponeBy,
        paused && !paused['every-event']
          ? el('button', {id: 'resume', class: 'secondary', onclick: () => control('resume')}, 'Resume')
          : [el('button', {id: 'pause', class: 'secondary', onclick: () => control('pause', {until: pauseUntil.value.trim()})}, 'Pause'), pauseUntil],
        controlError),
      el('h2', {}, 'Rules'),
      el('ul', {class: 'rules', id: 'rules'}, event.triggers.map((trigger) => el('li', {},
        el('code', {}, trigger.rule), '  next: ', trigger.firing ? trigger.firing.moment + ' ' + trigger.firing.abbreviation : 'none',
        trigger.firing && firingNote(trigger.firing) ? el('span', {class: 'muted'}, '  ' + firingNote(trigger.firing)) : null, ' ',
        el('button', {class: 'secondary', onclick: async () => { if (await act('rules/remove', {rule: trigger.rule})) route(); }}, 'Remove')))),
      el('h2', {}, 'Add a rule'), rule.block, addRule,
      el('h2', {}, 'Policy'),
      el('p', {id: 'run-policy'}, 'Runs with ' + event.policy.summary +
        (event['run-on'] ? ' \u00b7 on ' + event['run-on'] : '') + (event.priority ? ' \u00b7 priority ' + event.priority : '')),
      el('p', {class: 'muted'}, 'Backup type: ' + (event['backup-type'] === null ? 'as the sessions say' : event['backup-type']) +
        ' \u00b7 unattended: ' + (event.unattended === null ? 'as the sessions say' : event.unattended)),
      el('h2', {}, 'Runs'),
      el('table', {}, historyHead(), history));
    await refreshHistory();
  }

  // --- New event ------------------------------------------------------------

  async function newEvent() {
    const sessions = await api('sessions');
    if (!sessions.ok) return show(el('h1', {}, 'New event'), failure(sessions));
    const first = el('select', {id: 'session-first'}, sessions.data.map((s) => el('option', {value: s.name}, s.name + ' (' + s.operation + ')')));
    const second = el('select', {id: 'session-second'}, el('option', {value: ''}, '(none)'),
      sessions.data.map((s) => el('option', {value: s.name}, s.name + ' (' + s.operation + ')')));
    const sessionError = el('span', {class: 'error', id: 'session-error', role: 'alert'});
    const description = el('input', {id: 'description', class: 'wide'});
    const inactive = el('input', {id: 'inactive', type: 'checkbox'});
    const rule = ruleField('rule-input');
    const formError = el('span', {class: 'error', id: 'add-error', role: 'alert'});
    const submit = el('button', {id: 'add-event', onclick: async () => {
      sessionError.textContent = formError.textContent = rule.error.textContent = '';
      const names = [first.value, second.value].filter((name) => name);
      const answer = await api('events', {sessions: names, rules: [rule.input.value.trim()],
        description: description.value, inactive: inactive.checked});
      eventsCache = null;
      if (answer.ok) { location.hash = '#/event/' + answer.data.event; return; }
      // The command's refusal, beside the field it is about.
      const why = answer.data.error || 'refused';
      if (/rule|--when/.test(why)) rule.error.textContent = why;
      else if (/session/.test(why)) sessionError.textContent = why;
      else formError.textContent = why;
    }}, 'Add event');
    show(el('h1', {}, 'New event'),
      sessions.data.length ? null : el('p', {class: 'bad'}, 'There are no sessions yet: make one with `kjobs new`.'),
      el('div', {class: 'field'}, el('label', {for: 'session-first'}, 'Sessions'), first, ' then ', second, sessionError),
      rule.block,
      el('div', {class: 'field'}, el('label', {for: 'description'}, 'Description'), description),
      el('div', {class: 'field'}, el('label', {}, inactive, ' store it inactive')),
      submit, formError);
  }

  // --- History --------------------------------------------------------------

  function historyHead() {
    return el('thead', {}, el('tr', {}, ['Started', 'Event', 'State', 'Duration', 'Bytes (new / total)', 'Machine', 'Run', 'Reason']
      .map((title) => el('th', {}, title))));
  }

  function historyRow(run) {
    const duration = run['duration-ms'] === null || run['duration-ms'] === undefined ? '-'
      : run['duration-ms'] < 1000 ? run['duration-ms'] + ' ms' : (run['duration-ms'] / 1000).toFixed(1) + ' s';
    const row = el('tr', {class: 'history-row', 'data-run': run['run-id'], 'data-event': run.event},
      el('td', {}, (run.started || run['scheduled-at'] || '-').replace('T', ' ')),
      el('td', {}, el('a', {href: '#/event/' + run.event}, 'event ' + run.event), run.manual ? ' (run now)' : '',
        run['catch-up'] ? ' (catch-up)' : ''),
      el('td', {class: stateClass(run.state)}, run.state, run['exit-status'] ? ' (exit ' + run['exit-status'] + ')' : '',
        run.signal ? ' (signal ' + run.signal + ')' : ''),
      el('td', {}, duration),
      el('td', {}, run['bytes-total'] === null || run['bytes-total'] === undefined ? '-'
        : sizeText(run['bytes-new'] || 0) + ' / ' + sizeText(run['bytes-total'])),
      el('td', {}, run.machine), el('td', {}, el('code', {}, run['run-id'])),
      el('td', {}, run.reason));
    if (run.output) {
      row.addEventListener('click', () => {
        const open = row.nextSibling && row.nextSibling.classList && row.nextSibling.classList.contains('output-row');
        if (open) row.nextSibling.remove();
        else row.after(el('tr', {class: 'output-row'}, el('td', {colspan: 8}, el('pre', {class: 'output'}, run.output))));
      });
    }
    return row;
  }

  const sizeText = (bytes) => bytes < 1024 ? bytes + ' B' : bytes < 1048576 ? (bytes / 1024).toFixed(1) + ' KiB'
    : bytes < 1073741824 ? (bytes / 1048576).toFixed(1) + ' MiB' : (bytes / 1073741824).toFixed(2) + ' GiB';
  const metrics = {
    duration: {of: (run) => run['duration-ms'], words: 'duration', text: (ms) => (ms / 1000).toFixed(1) + ' s'},
    bytes: {of: (run) => run['bytes-new'], words: 'new bytes', text: sizeText},
  };

  // One measure of one session's last runs, oldest left, as bars; null
  // when no run of it has the measure (an engine that reports no bytes).
  function chart(name, runs, metric) {
    const width = 420;
    const height = 70;
    const shown = runs.filter((run) => metric.of(run) !== null && metric.of(run) !== undefined).slice(0, 40).reverse();
    if (!shown.length) return null;
    const largest = Math.max(1, ...shown.map(metric.of));
    const bar = width / shown.length;
    return el('div', {class: 'chart-block', 'data-session': name, 'data-metric': metric.words},
      el('div', {class: 'muted'}, name + ': ' + metric.words + ' of the last ' + shown.length + ' runs (largest ' + metric.text(largest) + ')'),
      svg('svg', {class: 'chart', width: width, height: height, role: 'img', 'aria-label': metric.words + ' of ' + name},
        shown.map((run, i) => {
          const h = Math.max(1, Math.round(metric.of(run) / largest * (height - 12)));
          return svg('rect', {x: Math.round(i * bar) + 1, y: height - h, width: Math.max(1, Math.floor(bar) - 2), height: h,
            class: run.state === 'succeeded' ? '' : 'bad'}, svg('title', {}, run['run-id'] + ': ' + metric.text(metric.of(run)) + ', ' + run.state));
        })));
  }

  async function historyPage() {
    const known = await events();
    const params = new URLSearchParams(location.hash.split('?')[1] || '');
    const eventFilter = el('select', {id: 'filter-event'}, el('option', {value: ''}, 'all events'),
      known.map((e) => el('option', {value: e.number, selected: params.get('event') === String(e.number)}, 'event ' + e.number + ' ' + e.description)));
    const sessionNames = [...new Set(known.flatMap((e) => e.sessions))].sort();
    const sessionFilter = el('select', {id: 'filter-session'}, el('option', {value: ''}, 'all sessions'),
      sessionNames.map((name) => el('option', {value: name, selected: params.get('session') === name}, name)));
    const resultFilter = el('select', {id: 'filter-result'}, el('option', {value: ''}, 'all results'),
      ['succeeded', 'failed', 'interrupted', 'missed', 'skipped', 'running'].map((state) =>
        el('option', {value: state, selected: params.get('result') === state}, state)));
    const since = el('input', {id: 'filter-since', placeholder: 'since YYYY-MM-DD', value: params.get('since') || ''});
    const apply = () => {
      const chosen = new URLSearchParams();
      for (const [key, input] of [['event', eventFilter], ['session', sessionFilter], ['result', resultFilter], ['since', since]]) {
        if (input.value) chosen.set(key, input.value);
      }
      location.hash = '#/history?' + chosen.toString();
    };
    for (const input of [eventFilter, sessionFilter, resultFilter]) input.addEventListener('change', apply);
    since.addEventListener('change', apply);
    let query = 'history';
    const asked = new URLSearchParams();
    if (params.get('event')) asked.set('event', params.get('event'));
    if (params.get('since')) asked.set('since', params.get('since'));
    if ([...asked].length) query += '?' + asked.toString();
    const answer = await api(query);
    const toolbar = el('div', {class: 'toolbar'}, eventFilter, sessionFilter, resultFilter, since);
    if (!answer.ok) return show(el('h1', {}, 'History'), toolbar, failure(answer));
    const sessionsOf = new Map(known.map((e) => [e.number, e.sessions]));
    const session = params.get('session');
    const result = params.get('result');
    const runs = answer.data.filter((run) => (!session || (sessionsOf.get(run.event) || []).includes(session)) &&
      (!result || run.state === result));
    const charts = (session ? [session] : sessionNames).flatMap((name) => {
      const theirs = runs.filter((run) => (sessionsOf.get(run.event) || []).includes(name));
      return [chart(name, theirs, metrics.duration), chart(name, theirs, metrics.bytes)];
    });
    show(el('h1', {}, 'History'), toolbar,
      el('h2', {}, 'Durations and bytes per session'), charts.some((c) => c) ? charts : el('p', {class: 'muted'}, 'No runs yet.'),
      el('h2', {}, runs.length + (runs.length === 1 ? ' run' : ' runs')),
      el('table', {id: 'history'}, historyHead(), el('tbody', {}, runs.map(historyRow))));
  }

  // --- Sessions -------------------------------------------------------------

  async function sessionsPage(args) {
    if (args.length) {
      const name = decodeURIComponent(args.join('/'));
      const answer = await api('sessions/' + encodeURIComponent(name));
      if (!answer.ok) return show(el('h1', {}, name), failure(answer));
      const sections = Object.entries(answer.data).filter(([key, value]) => value && typeof value === 'object' && !Array.isArray(value));
      return show(el('h1', {}, 'Session ' + answer.data.name),
        el('p', {}, 'Selections: ', (answer.data.selections || []).map((s) => typeof s === 'string' ? s : JSON.stringify(s)).join(', ') || 'none'),
        answer.warnings.length ? el('ul', {class: 'notes'}, answer.warnings.map((w) => el('li', {}, w))) : null,
        sections.map(([section, fields]) => [el('h2', {}, section),
          el('table', {class: 'fields'}, el('tbody', {}, Object.entries(fields).map(([field, value]) =>
            el('tr', {}, el('th', {}, field), el('td', {}, value === null ? '-' : String(value))))))]));
    }
    const answer = await api('sessions');
    if (!answer.ok) return show(el('h1', {}, 'Sessions'), failure(answer));
    show(el('h1', {}, 'Sessions'),
      el('table', {id: 'sessions'}, el('thead', {}, el('tr', {}, el('th', {}, 'Name'), el('th', {}, 'Operation'), el('th', {}, 'Device'))),
        el('tbody', {}, answer.data.map((s) => el('tr', {},
          el('td', {}, el('a', {href: '#/sessions/' + encodeURIComponent(s.name)}, s.name)),
          el('td', {}, s.operation), el('td', {}, s.device))))));
  }

  // --- Router ---------------------------------------------------------------

  const pages = {'': dashboard, calendar: calendar, event: eventPage, new: newEvent, history: historyPage, sessions: sessionsPage};

  async function route() {
    const path = location.hash.replace(/^#\/?/, '').split('?')[0];
    const [page, ...args] = path.split('/').filter((part, i) => i === 0 || part);
    const render = pages[page] || dashboard;
    for (const link of document.querySelectorAll('header nav a')) {
      link.classList.toggle('active', link.getAttribute('data-page') === (page || 'dashboard'));
    }
    document.body.setAttribute('data-page', page || 'dashboard');
    document.body.removeAttribute('data-ready');
    try {
      await render(args);
    } catch (error) {
      show(el('p', {class: 'error'}, 'The page failed: ' + error));
    }
    document.body.setAttribute('data-ready', location.hash || '#/');
  }

  window.addEventListener('hashchange', route);
  document.addEventListener('DOMContentLoaded', async () => {
    const zone = await api('zone');
    if (zone.ok && zone.data) zoneName = zone.data.zone || zone.data.name || '';
    document.getElementById('zone').textContent = zoneName;
    route();
  });
})();
