import type { Device } from "../api";

/** A device record with every key, for tests. */
export const dev = (id: string, extra: Partial<Device> = {}): Device => ({
  id,
  host: `10.0.0.${id.length}`,
  port: 22,
  vendor: "junos",
  group: null,
  color: null,
  tags: [],
  auth: "lab",
  syntax_highlighting: null,
  quick_copy_paste: null,
  font_family: null,
  font_size: null,
  bold_color: null,
  allow_weak_crypto: null,
  netbox_id: null,
  jump_via: null,
  forward_agent: null,
  ...extra,
});
