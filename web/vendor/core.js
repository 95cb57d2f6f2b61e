// The page's one way into the program: a named command with a JSON object of
// arguments, answered with the command's JSON result or failed with its text.
//
// The shell hands a fresh key to the top frame of its own page at every load;
// a message without it is refused unread, so no other frame (the statement
// viewer included) can reach the core.

const channel = () => globalThis.webkit?.messageHandlers?.sorvane;
const key = () => globalThis.__sorvaneBridge?.key;

export async function invoke(cmd, args = {}) {
  const bridge = channel();
  const k = key();
  if (!bridge || typeof k !== "string") {
    throw new Error("The program's core cannot be reached from this page.");
  }
  let reply;
  try {
    reply = await bridge.postMessage(JSON.stringify({ key: k, cmd, args }));
  } catch (e) {
    throw new Error(String(e?.message ?? e));
  }
  const answer = JSON.parse(reply);
  if (answer.ok) return answer.value;
  throw new Error(String(answer.error));
}

// A URL through which a frame can show a local file. The core serves only
// the statements it has been asked to analyse.
export function convertFileSrc(path) {
  return "sorvane-file://localhost/" + encodeURIComponent(String(path));
}
