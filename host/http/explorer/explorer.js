// The explorer page: the staged world, the plugin's answer for the party on every queue with
// the host's explanation, and controls that change the world through the ordinary routes.
// It refreshes when the host's event stream reports a change, whoever made it.
import * as api from "./api.js";

const state = { world: null, answer: null, custom: null, fetchedAt: 0 };

const $ = (selector) => document.querySelector(selector);

function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (name === "text") {
      node.textContent = value;
    } else if (name.startsWith("on")) {
      node.addEventListener(name.slice(2), value);
    } else if (value !== undefined && value !== null && value !== false) {
      node.setAttribute(name, value === true ? "" : String(value));
    }
  }
  for (const child of children) {
    if (child !== null && child !== undefined) {
      node.append(child);
    }
  }
  return node;
}

function durationText(millis) {
  if (millis <= 0) {
    return "expired";
  }
  let seconds = Math.floor(millis / 1000);
  const days = Math.floor(seconds / 86400);
  seconds -= days * 86400;
  const hours = Math.floor(seconds / 3600);
  seconds -= hours * 3600;
  const minutes = Math.floor(seconds / 60);
  seconds -= minutes * 60;
  if (days > 0) {
    return days + " d " + hours + " h " + minutes + " min";
  }
  if (hours > 0) {
    return hours + " h " + minutes + " min " + seconds + " s";
  }
  return minutes > 0 ? minutes + " min " + seconds + " s" : seconds + " s";
}

// expiredTimestamp counts on the host's steady clock; the answer says where it stood.
function updateCountdowns() {
  if (!state.answer) {
    return;
  }
  const now = state.answer.steadyNowMillis + (performance.now() - state.fetchedAt);
  for (const node of document.querySelectorAll(".countdown")) {
    node.textContent = "ends in " + durationText(Number(node.dataset.expires) - now);
  }
}

function loggedIn(world) {
  return world.session && world.session.state === "SUCCEEDED" ? world.session.summonerId : null;
}

function party(world) {
  const members = world.summoners.map((s) => ({ id: s.summonerId, level: s.summonerLevel }));
  const self = loggedIn(world);
  if (self !== null && !members.some((m) => m.id === self) && world.currentSummoner) {
    members.push({ id: self, level: world.currentSummoner.summonerLevel });
  }
  members.sort((a, b) => (a.id === self ? -1 : b.id === self ? 1 : a.id - b.id));
  return members;
}

function gatekeeperOn(world) {
  // An unpublished switch reads as on.
  return world.gatekeeperEnabled !== false;
}

function setStatus(text) {
  $("#status").textContent = text;
}

async function act(action) {
  try {
    await action();
    if (!live) {
      schedule();
    }
  } catch (failure) {
    setStatus("The change failed: " + failure.message);
  }
}

// ---- the world

function renderParty(world) {
  const self = loggedIn(world);
  $("#session").textContent = world.session
    ? "Logged in: summoner " + world.session.summonerId + " (" + world.session.state + ")"
    : "Nobody is logged in.";
  const body = $("#party tbody");
  body.replaceChildren();
  for (const member of party(world)) {
    const level = element("input", {
      type: "number", min: 0, value: member.level, id: "level-" + member.id,
      "aria-label": "Level of summoner " + member.id,
    });
    const setLevel = element("button", {
      type: "button", text: "Set level", id: "set-level-" + member.id,
      onclick: () => act(async () => {
        const value = { summonerId: member.id, summonerLevel: Number(level.value) };
        await api.put(api.paths.summoner(member.id), value);
        if (member.id === self) {
          await api.put(api.paths.currentSummoner, value);
        }
      }),
    });
    const leave = member.id === self ? null : element("button", {
      type: "button", text: "Remove", id: "remove-" + member.id,
      "aria-label": "Remove summoner " + member.id,
      onclick: () => act(() => api.remove(api.paths.summoner(member.id))),
    });
    body.append(element("tr", {},
      element("th", { scope: "row", text: member.id + (member.id === self ? " (you)" : "") }),
      element("td", {}, level),
      element("td", {}, setLevel, " ", leave)));
  }
}

function renderSwitches(world) {
  const gatekeeper = $("#gatekeeper-switch");
  const on = gatekeeperOn(world);
  gatekeeper.setAttribute("aria-pressed", String(on));
  gatekeeper.textContent = "Gatekeeper: " + (on ? "on" : "off");
  const custom = $("#custom-switch");
  const closed = Boolean(world.customStatus && world.customStatus.isDisabled);
  custom.setAttribute("aria-pressed", String(closed));
  custom.textContent = "Custom games closed by the shutdown law: " + (closed ? "yes" : "no");
}

function renderQueues(world) {
  const body = $("#queues tbody");
  body.replaceChildren();
  const queues = world.queues || [];
  queues.forEach((queue, index) => {
    const open = queue.queueAvailability === "Available";
    const minLevel = element("input", { type: "number", min: 0, value: queue.minLevel,
                                        "aria-label": "Lowest level of queue " + queue.id });
    const maxLevel = element("input", { type: "number", min: 0, value: queue.maxLevel,
                                        "aria-label": "Highest level of queue " + queue.id });
    const sizes = element("input", { class: "sizes", value: queue.allowablePremadeSizes.join(","),
                                     "aria-label": "Premade sizes of queue " + queue.id });
    const largest = element("input", { type: "number", min: 0, value: queue.maximumParticipantListSize,
                                       "aria-label": "Largest group of queue " + queue.id });
    const write = (changes) => act(() => {
      const list = queues.map((q, i) => (i === index ? { ...q, ...changes } : q));
      return api.put(api.paths.queues, list);
    });
    body.append(element("tr", { "data-queue": queue.id },
      element("th", { scope: "row", text: queue.id + " " + queue.type + (queue.isRanked ? " (ranked)" : "") }),
      element("td", {}, queue.queueAvailability, " ",
        element("button", { type: "button", text: open ? "Close" : "Open", id: "availability-" + queue.id,
                            "aria-label": (open ? "Close" : "Open") + " queue " + queue.id,
                            onclick: () => write({ queueAvailability: open ? "PlatformDisabled" : "Available" }) })),
      element("td", {}, element("label", { text: "min " }, minLevel), " ",
                        element("label", { text: "max " }, maxLevel)),
      element("td", {}, element("label", { text: "premade " }, sizes), " ",
                        element("label", { text: "largest " }, largest)),
      element("td", {}, element("button", {
        type: "button", text: "Apply", id: "apply-" + queue.id,
        "aria-label": "Apply the changes to queue " + queue.id,
        onclick: () => write({
          minLevel: Number(minLevel.value), maxLevel: Number(maxLevel.value),
          maximumParticipantListSize: Number(largest.value),
          allowablePremadeSizes: sizes.value.split(",").map((s) => s.trim()).filter(Boolean).map(Number),
        }),
      }))));
  });
}

const penaltyNames = { bans: "Ban", queueDodges: "Queue dodge", rankedRestrictions: "Ranked restriction" };

function renderPenalties(world) {
  const list = $("#penalties");
  list.replaceChildren();
  const known = world.gatekeeper || {};
  const time = (entry) => (entry.remainingMillis > 0 ? durationText(entry.remainingMillis) + " when set" : "no end time");
  for (const kind of Object.keys(penaltyNames)) {
    (known[kind] || []).forEach((penalty, index) => {
      list.append(element("li", {},
        penaltyNames[kind] + " of summoner " + penalty.summonerId + " (" + time(penalty) + ") ",
        element("button", {
          type: "button", text: "Clear", id: "clear-" + kind + "-" + index,
          "aria-label": "Clear the " + penaltyNames[kind].toLowerCase() + " of summoner " + penalty.summonerId,
          onclick: () => act(() => api.patch(api.paths.gatekeeper,
                                             { [kind]: known[kind].filter((_, i) => i !== index) })),
        })));
    });
  }
  for (const restriction of known.restrictions || []) {
    list.append(element("li", { text: "Reason " + restriction.reason + " for summoner " + restriction.summonerId +
      (restriction.queueId === undefined || restriction.queueId === null ? "" : " on queue " + restriction.queueId) +
      " (" + time(restriction) + ")" }));
  }
  for (const call of known.calls || []) {
    list.append(element("li", { text: "Backend call " + call.call + " is scripted" +
      (call.error ? ": fails with " + call.error : "") }));
  }
  if (!list.children.length) {
    list.append(element("li", { text: "No penalties: every backend call is simulated from the documents." }));
  }
}

// ---- the answers

function restrictionItem(restriction, why) {
  const args = Object.entries(restriction.restrictionArgs || {}).map(([k, v]) => k + " = " + v).join(", ");
  const ids = restriction.summonerIds || [];
  return element("li", { class: "restriction" },
    element("code", { text: restriction.restrictionCode }),
    args ? " (" + args + ")" : null,
    ids.length ? " — " + (ids.length === 1 ? "summoner " : "summoners ") + ids.join(", ") : null,
    restriction.expiredTimestamp > 0
      ? element("span", {}, " — ", element("span", { class: "countdown", "data-expires": restriction.expiredTimestamp }))
      : null,
    why ? element("span", { class: "why", text: why }) : null);
}

function answerCell(entry, explanation) {
  const cell = element("td", { class: "answer" });
  if (entry.eligible) {
    cell.append(element("span", { class: "eligible", text: "✓ Eligible" }));
    return cell;
  }
  cell.append(element("span", { class: "closed", text: "✗ Closed" }));
  const lines = (explanation && explanation.restrictions) || [];
  cell.append(element("ul", { class: "restrictions" },
    ...entry.restrictions.map((r, i) => restrictionItem(r, lines[i]))));
  return cell;
}

function failureRow(label, answer) {
  return element("tr", {},
    element("th", { scope: "row", text: label }),
    element("td", { class: "answer" }, element("span", { class: "closed", text: "The call failed: " + answer.error }),
      answer.failureReason ? element("span", { class: "why", text: answer.failureReason }) : null));
}

function renderMatrix(world) {
  const body = $("#matrix tbody");
  body.replaceChildren();
  const types = new Map((world.queues || []).map((q) => [q.id, q.type]));
  const answer = state.answer;
  if (answer) {
    if (answer.failed) {
      body.append(failureRow("All queues", answer));
    } else {
      answer.answer.forEach((entry, i) => {
        body.append(element("tr", { "data-queue": entry.queueId },
          element("th", { scope: "row", text: entry.queueId + (types.has(entry.queueId) ? " " + types.get(entry.queueId) : "") }),
          answerCell(entry, answer.explanations[i])));
      });
    }
    $("#evaluation").textContent = answer.evaluation + (answer.fromCache ? " (answered from the self cache)" : "");
    const calls = $("#backend");
    calls.replaceChildren();
    for (const call of answer.backendCalls) {
      calls.append(element("li", { text: "gatekeeper asked about queues " + call.queueIds.join(", ") +
        " for summoners " + call.summonerIds.join(", ") }));
    }
    if (!answer.backendCalls.length) {
      calls.append(element("li", { text: answer.fromCache ? "None: the self cache answered." : "None." }));
    }
  }
  const custom = state.custom;
  if (custom) {
    if (custom.failed) {
      body.append(failureRow("Custom games", custom));
    } else {
      for (const [i, entry] of custom.answer.entries()) {
        const row = element("tr", { "data-queue": "custom" },
          element("th", { scope: "row", text: "Custom games" }),
          answerCell(entry, custom.explanations[i]));
        body.append(row);
      }
    }
  }
  updateCountdowns();
}

// A refresh rebuilds these lists of controls. The control that had the focus gets it back (or,
// when it is gone, the first control of its list or section), and values typed but not yet
// applied stay, so that a change from elsewhere neither throws a keyboard user back to the top
// of the page nor undoes their typing.
const rebuilt = ["#party tbody", "#queues tbody", "#penalties"];

function controlKey(node) {
  const label = node.getAttribute("aria-label");
  return node.id ? "#" + CSS.escape(node.id) : label ? '[aria-label="' + CSS.escape(label) + '"]' : null;
}

function keepControls() {
  const containers = rebuilt.map($);
  const focused = document.activeElement;
  const holder = focused ? containers.find((container) => container.contains(focused)) : undefined;
  const focus = holder ? { key: controlKey(focused), holder } : null;
  const typed = [];
  for (const container of containers) {
    for (const input of container.querySelectorAll("input")) {
      if (input.value !== input.defaultValue && controlKey(input)) {
        typed.push([controlKey(input), input.value]);
      }
    }
  }
  return () => {
    for (const [key, value] of typed) {
      const input = document.querySelector(key);
      if (input) {
        input.value = value;
      }
    }
    if (focus) {
      const again = (focus.key && document.querySelector(focus.key)) ||
        focus.holder.querySelector("button, input") ||
        focus.holder.closest("section").querySelector("button, input, select");
      if (again) {
        again.focus();
      }
    }
  };
}

async function refresh() {
  const world = await api.get(api.paths.world);
  const members = party(world).map((m) => m.id).sort((a, b) => a - b);
  const queueIds = (world.queues || []).map((q) => q.id).sort((a, b) => a - b);
  const answer = await api.explainEligibility(members, queueIds);
  const custom = await api.explainCustom(Math.max(members.length, 1));
  Object.assign(state, { world, answer, custom, fetchedAt: performance.now() });
  const restore = keepControls();
  renderParty(world);
  renderSwitches(world);
  renderQueues(world);
  renderPenalties(world);
  renderMatrix(world);
  restore();
  document.body.dataset.refreshes = String(Number(document.body.dataset.refreshes || 0) + 1);
}

// Events arrive in bursts (one action may change two documents): one refresh runs at a time,
// and one more after it when anything arrived meanwhile.
let pending = false;
let running = false;
function schedule() {
  pending = true;
  if (running) {
    return;
  }
  running = true;
  setTimeout(async () => {
    while (pending) {
      pending = false;
      try {
        await refresh();
      } catch (failure) {
        setStatus("Cannot read the host: " + failure.message);
      }
    }
    running = false;
  }, 20);
}

let live = false;
function follow() {
  const events = new EventSource(api.paths.events);
  events.addEventListener("open", () => {
    live = true;
    setStatus("Live: the page follows every change of the documents and the gatekeeper.");
    schedule();
  });
  events.addEventListener("change", schedule);
  events.addEventListener("gatekeeper", schedule);
  events.addEventListener("error", () => {
    live = false;
    setStatus("The event stream is interrupted; the browser reconnects by itself.");
  });
}

function wire() {
  $("#gatekeeper-switch").addEventListener("click", () =>
    act(() => api.put(api.paths.gatekeeperSwitch, !gatekeeperOn(state.world))));
  $("#custom-switch").addEventListener("click", () => act(() => {
    const closed = Boolean(state.world.customStatus && state.world.customStatus.isDisabled);
    return api.put(api.paths.customStatus, { isDisabled: !closed });
  }));
  $("#add-member").addEventListener("submit", (event) => {
    event.preventDefault();
    const form = event.target;
    const id = Number(form.elements.id.value);
    act(() => api.put(api.paths.summoner(id), { summonerId: id, summonerLevel: Number(form.elements.level.value) }));
  });
  $("#add-penalty").addEventListener("submit", (event) => {
    event.preventDefault();
    const form = event.target;
    const kind = form.elements.kind.value;
    const penalty = { summonerId: Number(form.elements.id.value),
                      remainingMillis: Number(form.elements.minutes.value) * 60000 };
    act(() => api.patch(api.paths.gatekeeper, { [kind]: [...(state.world.gatekeeper[kind] || []), penalty] }));
  });
  $("#save").addEventListener("click", async () => {
    const saved = $("#saved");
    try {
      const result = await api.post(api.paths.save);
      saved.textContent = "Saved " + result.steps + " steps to " + result.file + ".";
    } catch (failure) {
      saved.textContent = failure.message + " (the download link gives the same file).";
    }
  });
}

wire();
follow();
setInterval(updateCountdowns, 1000);
