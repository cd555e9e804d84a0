import { describe, expect, it } from "vitest";
import type { ApiFolder } from "../../stores/apiCollections";
import { folderRequests } from "../collections";
import { BUILTIN_API_COLLECTIONS, builtinCollectionFor } from ".";

// Each collection's folders in tree order, as [path, request count, first request, last request].
type FolderShape = [string, number, string, string];
const EXPECTED: Record<
  string,
  { name: string; root: string; requests: number; destructive: number; folders: FolderShape[] }
> = {
  "unifi-cloud": {
    name: "UniFi (cloud)",
    root: "UniFi",
    requests: 155,
    destructive: 68,
    folders: [
      ["Site Manager", 9, "List hosts (consoles)", "SD-WAN status"],
      ["Network (via connector) › Application Info", 1, "Get Application Info", "Get Application Info"],
      ["Network (via connector) › Sites", 1, "List Local Sites", "List Local Sites"],
      [
        "Network (via connector) › UniFi Devices",
        8,
        "List Devices Pending Adoption",
        "Get Latest Adopted Device Statistics",
      ],
      ["Network (via connector) › Clients", 3, "List Connected Clients", "Execute Client Action"],
      ["Network (via connector) › Networks", 6, "List Networks", "Get Network References"],
      ["Network (via connector) › WiFi Broadcasts", 5, "List Wifi Broadcasts", "Update Wifi Broadcast"],
      ["Network (via connector) › Hotspot", 5, "Delete Vouchers", "Get Voucher Details"],
      ["Network (via connector) › Firewall", 13, "List Firewall Policies", "Update Firewall Zone"],
      ["Network (via connector) › Access Control (ACL Rules)", 7, "List ACL Rules", "Update ACL Rule"],
      ["Network (via connector) › Switching", 6, "List LAGs", "Get Switch Stack"],
      ["Network (via connector) › DNS Policies", 5, "List DNS Policies", "Update DNS Policy"],
      [
        "Network (via connector) › Traffic Matching Lists",
        5,
        "List Traffic Matching Lists",
        "Update Traffic Matching List",
      ],
      ["Network (via connector) › Supporting Resources", 8, "List Countries", "List WAN Interfaces"],
      [
        "Protect (via connector) › Information about application",
        1,
        "Get application information",
        "Get application information",
      ],
      ["Protect (via connector) › Viewer information & management", 3, "Get viewer details", "Get all viewers"],
      ["Protect (via connector) › Live view management", 4, "Get live view details", "Create live view"],
      [
        "Protect (via connector) › WebSocket updates",
        2,
        "Get update messages about devices",
        "Get Protect event messages",
      ],
      [
        "Protect (via connector) › Camera PTZ control & management",
        3,
        "Start a camera PTZ patrol",
        "Move PTZ camera to preset",
      ],
      [
        "Protect (via connector) › Alarm manager integration",
        1,
        "Send a webhook to the alarm manager",
        "Send a webhook to the alarm manager",
      ],
      ["Protect (via connector) › Arm profile management", 7, "Get all arm profiles", "Disable arm alarm"],
      ["Protect (via connector) › Light information & management", 3, "Get light details", "Get all lights"],
      [
        "Protect (via connector) › Camera information & management",
        9,
        "Get camera details",
        "Create talkback session for camera",
      ],
      ["Protect (via connector) › Sensor information & management", 3, "Get sensor details", "Get all sensors"],
      ["Protect (via connector) › Siren information & management", 6, "Get siren details", "Test siren sound"],
      ["Protect (via connector) › Fob information & management", 3, "Get fob details", "Get all fobs"],
      ["Protect (via connector) › Relay information & management", 4, "Get relay details", "Activate relay output"],
      ["Protect (via connector) › Speaker information & management", 4, "Get speaker details", "Test speaker sound"],
      ["Protect (via connector) › Bridge information & management", 3, "Get bridge details", "Get all bridges"],
      [
        "Protect (via connector) › Link station information & management",
        3,
        "Get link station details",
        "Get all link stations",
      ],
      [
        "Protect (via connector) › Alarm hub information & management",
        4,
        "Get alarm hub details",
        "Trigger alarm hub output",
      ],
      ["Protect (via connector) › NVR information & management", 1, "Get NVR details", "Get NVR details"],
      [
        "Protect (via connector) › Device asset file management",
        2,
        "Upload device asset file",
        "Get device asset files",
      ],
      ["Protect (via connector) › Chime information & management", 3, "Get chime details", "Get all chimes"],
      ["Protect (via connector) › Protect User information", 2, "Get user details", "Get all users"],
      [
        "Protect (via connector) › UniFi Identity User information",
        2,
        "Get identity user details",
        "Get all identity users",
      ],
    ],
  },
  "unifi-network": {
    name: "UniFi Network (self-hosted)",
    root: "UniFi Network",
    requests: 73,
    destructive: 32,
    folders: [
      ["Application Info", 1, "Get Application Info", "Get Application Info"],
      ["Sites", 1, "List Local Sites", "List Local Sites"],
      ["UniFi Devices", 8, "List Devices Pending Adoption", "Get Latest Adopted Device Statistics"],
      ["Clients", 3, "List Connected Clients", "Execute Client Action"],
      ["Networks", 6, "List Networks", "Get Network References"],
      ["WiFi Broadcasts", 5, "List Wifi Broadcasts", "Update Wifi Broadcast"],
      ["Hotspot", 5, "Delete Vouchers", "Get Voucher Details"],
      ["Firewall", 13, "List Firewall Policies", "Update Firewall Zone"],
      ["Access Control (ACL Rules)", 7, "List ACL Rules", "Update ACL Rule"],
      ["Switching", 6, "List LAGs", "Get Switch Stack"],
      ["DNS Policies", 5, "List DNS Policies", "Update DNS Policy"],
      ["Traffic Matching Lists", 5, "List Traffic Matching Lists", "Update Traffic Matching List"],
      ["Supporting Resources", 8, "List Countries", "List WAN Interfaces"],
    ],
  },
  apstra: {
    name: "Juniper Apstra",
    root: "Apstra",
    requests: 132,
    destructive: 38,
    folders: [
      ["Log in first", 1, "Log in", "Log in"],
      ["Blueprints & fabric", 13, "List blueprints", "Delete fabric node"],
      ["Systems & devices", 32, "Managed systems", "Delete virtual infra manager"],
      ["Interfaces & cabling", 9, "Interface counters", "Delete port alias"],
      ["Anomalies & health", 28, "All anomalies", "Audit events"],
      ["Config & deployment", 16, "Get all config templates", "Delete config template"],
      ["Tasks & jobs", 4, "Blueprint tasks", "Agents with active jobs"],
      ["Resources & addressing", 29, "ASN pools", "Delete VNI pool"],
    ],
  },
  aci: {
    name: "Cisco ACI (APIC)",
    root: "Cisco ACI",
    requests: 33,
    destructive: 12,
    folders: [
      ["Log in first", 3, "Log in (obtain APIC token)", "Log out (revoke token)"],
      ["Fabric & nodes", 7, "Top system (topology overview)", "Fabric node system details (example: node-101)"],
      [
        "Interfaces",
        1,
        "Physical interface (example: node-101 eth1/28)",
        "Physical interface (example: node-101 eth1/28)",
      ],
      ["Tenants", 5, "All tenants", "Delete tenant (example: globoTenant)"],
      ["VRFs & bridge domains", 8, "All VRFs", "Delete bridge domain (example: BD_GLOBO)"],
      [
        "Application profiles & EPGs",
        9,
        "All application profiles",
        "Delete application profile with EPGs (example: AP_GLOBO)",
      ],
    ],
  },
  sdwan: {
    name: "Cisco Catalyst SD-WAN (vManage)",
    root: "Cisco Catalyst SD-WAN",
    requests: 32,
    destructive: 8,
    folders: [
      ["Log in first", 2, "Log in (security check)", "Client token (XSRF)"],
      ["Devices", 7, "Fabric devices", "Install software (upgrade)"],
      ["Interfaces", 2, "Interfaces", "Interface statistics"],
      ["Control & BFD", 5, "Control connections", "BFD summary"],
      ["OMP & routing", 4, "OMP peers", "IP route table"],
      ["Alarms", 2, "Alarms", "Events"],
      ["Templates & policy", 10, "List vSmart policies", "Deactivate centralized (vSmart) policy"],
    ],
  },
  fortimanager: {
    name: "FortiManager",
    root: "FortiManager",
    requests: 59,
    destructive: 29,
    folders: [
      ["Log in first", 1, "Login", "Login"],
      ["System & ADOMs", 6, "System status", "Delete ADOM"],
      ["Managed devices & groups", 11, "List devices", "Install general configuration to device"],
      ["Policy packages & hit counts", 6, "Last hitcounts results", "Reinstall policy package"],
      ["Firewall objects", 9, "List firewall addresses", "Delete firewall service group"],
      ["SD-WAN & interfaces", 10, "SD-WAN to normalized mapping", "Delete member interface"],
      ["Meta fields", 4, "Get VDOM meta fields", "Set VDOM meta value"],
      ["IPSec VPN", 6, "List IPSec phase1s", "Delete IPSec phase2"],
      ["Scripts & tasks", 6, "List scripts", "Delete script"],
    ],
  },
  fortianalyzer: {
    name: "FortiAnalyzer",
    root: "FortiAnalyzer",
    requests: 16,
    destructive: 4,
    folders: [
      ["Log in first", 1, "Login", "Login"],
      ["System", 3, "System status", "Backup to FTP server"],
      ["ADOMs & devices", 5, "List ADOMs", "List device groups"],
      ["Reports & logs", 7, "List report layout folders", "Delete report layout folder"],
    ],
  },
  netbox: {
    name: "NetBox",
    root: "NetBox",
    requests: 31,
    destructive: 0,
    folders: [
      ["Start here", 1, "NetBox status & version (start here)", "NetBox status & version (start here)"],
      ["Circuits", 6, "List circuits (id → {{circuitId}})", "List providers"],
      ["Devices (DCIM)", 12, "List devices (id → {{deviceId}})", "List platforms"],
      ["Sites (DCIM)", 4, "List sites (id → {{siteId}})", "List regions"],
      ["IPAM", 8, "Who has this IP? (find by address)", "List VRFs"],
    ],
  },
};

function shape(folder: ApiFolder, prefix = ""): FolderShape[] {
  return folder.folders.flatMap((f) => {
    const path = prefix ? `${prefix} › ${f.name}` : f.name;
    const own: FolderShape[] =
      f.requests.length > 0 ? [[path, f.requests.length, f.requests[0]!.name, f.requests.at(-1)!.name]] : [];
    return [...own, ...shape(f, path)];
  });
}

// A path a GET may carry: relative or absolute, no blanks, only whole `{{name}}` placeholders.
const WELL_FORMED = /^\/?(?:[A-Za-z0-9\-._~!$&'()*+,;=:@%/[\]?]|\{\{[A-Za-z0-9_]+\}\})*$/;

describe("built-in catalogue", () => {
  it("holds its collections in order", () => {
    expect(BUILTIN_API_COLLECTIONS.map((c) => c.id)).toEqual(Object.keys(EXPECTED));
  });

  it.each(Object.entries(EXPECTED))("%s has its folders, requests and writes", (id, expected) => {
    const c = BUILTIN_API_COLLECTIONS.find((x) => x.id === id)!;
    expect([c.name, c.root.name, c.variables, c.root.requests]).toEqual([expected.name, expected.root, [], []]);
    expect(shape(c.root)).toEqual(expected.folders);
    const all = [...folderRequests(c.root)];
    expect(all).toHaveLength(expected.requests);
    expect(all.filter((r) => r.destructive)).toHaveLength(expected.destructive);
  });

  it("has unique ids and well-formed GET paths", () => {
    const ids = new Set<string>();
    for (const c of BUILTIN_API_COLLECTIONS) {
      for (const r of folderRequests(c.root)) {
        expect(ids.has(r.id), r.id).toBe(false);
        ids.add(r.id);
        if (r.method === "GET") expect(r.path, `${c.id}: ${r.name}`).toMatch(WELL_FORMED);
        if (r.body !== null && r.headers.some((h) => h.value === "application/json"))
          expect(() => JSON.parse(r.body!)).not.toThrow();
      }
    }
  });

  it("turns each vendor's login response into the header the other requests carry", () => {
    const logins: [string, string, string][] = [
      ["apstra", "apstraToken", "AuthToken"],
      ["aci", "apicToken", "Cookie"],
      ["sdwan", "jsessionid", "Cookie"],
    ];
    for (const [id, variable, header] of logins) {
      const c = BUILTIN_API_COLLECTIONS.find((x) => x.id === id)!;
      const login = c.root.folders[0]!.requests[0]!;
      expect(login.capture?.map((r) => r.into)).toEqual([variable]);
      const rest = [...folderRequests(c.root)].slice(c.root.folders[0]!.requests.length);
      expect(rest.every((r) => r.headers.some((h) => h.key === header && h.value.includes(`{{${variable}}}`)))).toBe(
        true,
      );
    }
  });

  it.each<[string, "site_manager" | "network_local" | "connector_proxy" | "generic", string | null]>([
    ["unifi", "site_manager", "UniFi (cloud)"],
    ["unifi", "network_local", "UniFi Network (self-hosted)"],
    ["unifi", "connector_proxy", "UniFi Network (self-hosted)"],
    ["netbox", "generic", "NetBox"],
    ["generic", "generic", null],
    ["junos", "generic", null],
  ])("%s / %s shows %s", (vendor, kind, name) => {
    expect(builtinCollectionFor(vendor, kind)?.name ?? null).toBe(name);
  });
});
