import { describe, expect, it } from "vitest";
import { joinPath, typedPathProblem } from "./typedPath";

describe("joinPath", () => {
  it.each([
    ["/home/ops/Downloads", "core1.log", "/home/ops/Downloads/core1.log"],
    ["/home/ops/Downloads/", "core1.log", "/home/ops/Downloads/core1.log"],
    ["/home/ops/.ssh", "", "/home/ops/.ssh/"],
    ["/", "a.txt", "/a.txt"],
    ["", "a.txt", "a.txt"],
  ])("%s + %s", (folder, name, joined) => {
    expect(joinPath(folder, name)).toBe(joined);
  });
});

describe("typedPathProblem", () => {
  it.each([
    ["/tmp/core1.log", null],
    ["/tmp/a b/ünï.txt", null],
    ["", "Type the path of the file."],
    ["   ", "Type the path of the file."],
    ["core1.log", "Type the full path, starting with /."],
    ["~/core1.log", "Type the full path, starting with /."],
    [" /tmp/a.log", "Type the full path, starting with /."],
    ["/home/ops/.ssh/", "The path ends in a folder; add the file's name."],
  ])("%j", (text, problem) => {
    expect(typedPathProblem(text)).toBe(problem);
  });

  it.each([
    ["/home/ops/captures/", null],
    ["/home/ops/captures", null],
    ["", "Type the path of the folder."],
    ["captures", "Type the full path, starting with /."],
  ])("a folder: %j", (text, problem) => {
    expect(typedPathProblem(text, { folder: true })).toBe(problem);
  });
});
