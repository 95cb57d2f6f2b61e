// Handing things to the desktop: showing a file in the file manager.

import { invoke } from "./core.js";

export async function revealItemInDir(path) {
  await invoke("shell:opener.reveal", { path: String(path) });
}
