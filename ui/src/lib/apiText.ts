// Text rules of controller API requests: `{{name}}` placeholders, secret
// variable names, write methods and the scrubbing of credentials out of bodies.

const PLACEHOLDER = /\{\{([A-Za-z0-9_]+)\}\}/g;
const INLINE = /\{([A-Za-z0-9_]+)\}/g;

const SECRET_WORDS = new Set([
  "password",
  "passwd",
  "passphrase",
  "pwd",
  "secret",
  "credential",
  "credentials",
  "psk",
  "otp",
  "pin",
  "privkey",
]);
const SECRET_PARTS = ["password", "passwd", "passphrase", "secret"];

/** A name whose value is a credential: kept in memory only, never written to storage. */
export function isSecretVariableName(name: string): boolean {
  const lower = name.toLowerCase();
  if (SECRET_PARTS.some((p) => lower.includes(p))) return true;
  const words = name
    .replace(/([a-z0-9])([A-Z])/g, "$1 $2")
    .split(/[\s_.-]+/)
    .filter((w) => w !== "");
  return words.some((w) => SECRET_WORDS.has(w.toLowerCase()));
}

/** Every `{{name}}` with a non-empty value replaced; the others stay as written. */
export function substituteVariables(text: string, values: Readonly<Record<string, string>>): string {
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    const value = Object.hasOwn(values, name) ? values[name] : undefined;
    return value !== undefined && value !== "" ? value : whole;
  });
}

/** The distinct `{{name}}` names in order of first appearance. */
export function referencedVariables(text: string): string[] {
  const names: string[] = [];
  for (const m of text.matchAll(PLACEHOLDER)) if (!names.includes(m[1]!)) names.push(m[1]!);
  return names;
}

/** The distinct single-brace `{name}` names left once the `{{name}}` ones are taken out. */
export function inlinePlaceholders(path: string): string[] {
  const rest = path.replace(PLACEHOLDER, "");
  const names: string[] = [];
  for (const m of rest.matchAll(INLINE)) if (!names.includes(m[1]!)) names.push(m[1]!);
  return names;
}

/** Referenced names whose value is blank, then every inline placeholder. */
export function missingVariables(text: string, values: Readonly<Record<string, string>>): string[] {
  const blank = referencedVariables(text).filter((n) => (Object.hasOwn(values, n) ? values[n]! : "").trim() === "");
  return [...blank, ...inlinePlaceholders(text)];
}

export function isAuthHeaderName(name: string): boolean {
  const lower = name.trim().toLowerCase();
  return lower === "x-api-key" || lower === "authorization";
}

// What may stand beside the variables of an auth header's value without being a credential.
const AUTH_SCHEME_WORD = /^(?:bearer|basic|token|digest)?$/i;

/**
 * Whether a header holds a credential as written text: an auth header whose
 * value is more than `{{variables}}` and a scheme word. `Bearer {{token}}`
 * names where the token comes from and may be saved; `Bearer 5f2c` may not.
 */
export function holdsWrittenCredential(header: { key: string; value: string }): boolean {
  if (!isAuthHeaderName(header.key)) return false;
  const rest = header.value.replace(PLACEHOLDER, "").trim();
  const templated = rest !== header.value.trim();
  return templated ? !AUTH_SCHEME_WORD.test(rest) : rest !== "";
}

const WRITES = new Set(["POST", "PUT", "PATCH", "DELETE"]);

export function isWriteMethod(method: string): boolean {
  return WRITES.has(method.trim().toUpperCase());
}

const lonePlaceholder = (value: string) => /^\{\{[A-Za-z0-9_]+\}\}$/.test(value);

function scrubJson(value: unknown, scrubbed: string[], depth: number): unknown {
  // Deeper than any real request body; the rest is left as it is.
  if (depth > 64) return value;
  if (Array.isArray(value)) return value.map((v) => scrubJson(v, scrubbed, depth + 1));
  if (typeof value !== "object" || value === null) return value;
  const out: Record<string, unknown> = {};
  for (const [key, v] of Object.entries(value)) {
    if (isSecretVariableName(key) && typeof v === "string" && v !== "" && !lonePlaceholder(v)) {
      putOwn(out, key, `{{${key}}}`);
      scrubbed.push(key);
    } else {
      putOwn(out, key, scrubJson(v, scrubbed, depth + 1));
    }
  }
  return out;
}

function decodeFormPart(text: string): string | null {
  try {
    return decodeURIComponent(text.replace(/\+/g, " "));
  } catch {
    return null;
  }
}

/** The body with literal credential values replaced by `{{key}}`, and the keys replaced. */
export function scrubSecretsFromBody(body: string): { body: string; scrubbed: string[] } {
  if (body.trim() === "") return { body, scrubbed: [] };
  let parsed: unknown;
  let isJson = true;
  try {
    parsed = JSON.parse(body);
  } catch {
    isJson = false;
  }
  if (isJson) {
    const scrubbed: string[] = [];
    const next = scrubJson(parsed, scrubbed, 0);
    return scrubbed.length > 0 ? { body: JSON.stringify(next, null, 2), scrubbed } : { body, scrubbed };
  }
  const pairs = body.split("&");
  if (!pairs.every((p) => /^[^=\s&]+=[^&]*$/.test(p))) return { body, scrubbed: [] };
  const scrubbed: string[] = [];
  const out = pairs.map((pair) => {
    const eq = pair.indexOf("=");
    const rawKey = pair.slice(0, eq);
    const key = decodeFormPart(rawKey) ?? rawKey;
    const value = decodeFormPart(pair.slice(eq + 1)) ?? pair.slice(eq + 1);
    if (!isSecretVariableName(key) || value === "" || lonePlaceholder(value)) return pair;
    scrubbed.push(key);
    return `${rawKey}={{${key}}}`;
  });
  return scrubbed.length > 0 ? { body: out.join("&"), scrubbed } : { body, scrubbed };
}

/** Sets an own property, "__proto__" included, without reaching the prototype. */
export function putOwn<T>(target: Record<string, T>, key: string, value: T): void {
  Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true });
}
