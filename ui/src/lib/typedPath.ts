// A file path the user types in place of the system's file chooser: on the
// computer that runs Velmora, which may not be the one showing the page.

/** `name` in `folder`; an empty folder leaves the name alone. */
export function joinPath(folder: string, name: string): string {
  if (folder === "") return name;
  if (name === "") return folder.endsWith("/") ? folder : `${folder}/`;
  return folder.endsWith("/") ? `${folder}${name}` : `${folder}/${name}`;
}

/** Why a typed path cannot name a file (or, with `folder`, a folder), or null when it can. */
export function typedPathProblem(text: string, { folder = false }: { folder?: boolean } = {}): string | null {
  if (text.trim() === "") return folder ? "Type the path of the folder." : "Type the path of the file.";
  if (!text.startsWith("/")) return "Type the full path, starting with /.";
  if (!folder && text.endsWith("/")) return "The path ends in a folder; add the file's name.";
  return null;
}
