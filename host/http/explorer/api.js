// The routes the page uses: the host's own under /_qe-host/v1 and the documents of the other
// plugins, changed as any client would change them, so the plugin sees ordinary events.
// Same origin: the session cookie authenticates every call.

export const paths = {
  session: "/qor-login/v1/session",
  currentSummoner: "/qor-summoner/v1/current-summoner",
  summoner: (id) => "/qor-summoner/v1/summoners/" + id,
  queues: "/qor-game-queues/v1/queues",
  gatekeeperSwitch: "/qor-platform-config/v1/namespaces/MoxLobby/QueueEligibilityGateKeeperEnabled",
  customStatus: "/qor-kr-shutdown-law/v1/custom-status",
  gatekeeper: "/_qe-host/v1/gatekeeper",
  world: "/_qe-host/v1/world",
  explain: "/_qe-host/v1/explain",
  events: "/_qe-host/v1/events",
  save: "/_qe-host/v1/recording/save",
};

async function send(method, path, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  const answer = await fetch(path, init);
  const text = await answer.text();
  const value = text ? JSON.parse(text) : null;
  if (!answer.ok) {
    throw new Error((value && value.message) || method + " " + path + ": " + answer.status);
  }
  return value;
}

export const get = (path) => send("GET", path);
export const put = (path, body) => send("PUT", path, body);
export const patch = (path, body) => send("PATCH", path, body);
export const remove = (path) => send("DELETE", path);
export const post = (path) => send("POST", path);

// Lists travel as the dispatcher reads them: [1,2].
export function explainEligibility(summonerIds, queueIds) {
  return get(paths.explain + "?summonerIds=[" + summonerIds.join(",") + "]&queueIds=[" +
             queueIds.join(",") + "]");
}

export function explainCustom(teamSize) {
  return get(paths.explain + "?path=/qor-queue-eligibility/v3/custom&teamSize=" + teamSize +
             "&pickMode=BLIND_PICK");
}
