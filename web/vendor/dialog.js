// Native file dialogs. Each resolves with null when the user cancels.

import { invoke } from "./core.js";

// {multiple, directory, title, filters: [{name, extensions}]} -> a path, a
// list of paths (multiple), or null.
export async function open(options = {}) {
  return invoke("shell:dialog.open", { options });
}

// {defaultPath, filters: [{name, extensions}]} -> the chosen path or null.
export async function save(options = {}) {
  return invoke("shell:dialog.save", { options });
}
