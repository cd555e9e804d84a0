import { describe, expect, it } from "vitest";
import type { ApiFolder } from "../../stores/apiCollections";
import { folderRequests } from "../collections";
import { BUILTIN_API_COLLECTIONS, builtinCollectionFor } from ".";

// Each collection's folders in tree order, as [path, request count, first request, last request].
type FolderShape = [string, number, string, string];

// Every request name of the two largest vendor collections, by folder, in tree order.
const NAMES: Record<"meraki" | "aruba", Record<string, string[]>> = {
  meraki: {
    Organization: [
      "List organizations (start here — id → {{organizationId}})",
      "List networks (id → {{networkId}})",
      "List devices (serial → {{serial}})",
      "List switch stacks (id → {{switchStackId}})",
      "Summary top clients by usage",
      "Summary top clients manufacturers by usage",
      "Summary top networks by status",
      "Summary top SSIDs by usage",
      "Administered licensing subscription subscriptions compliance statuses",
      "Summary switch power history",
    ],
    Network: [
      "Events event types",
      "Events",
      "Network health channel utilization",
      "Topology link layer",
      "Traffic",
      "Policies global group policies appliance VLANs assignments by VLAN",
      "Policies global group policies appliance VLANs assignments",
    ],
    Devices: [
      "Devices overview by model",
      "Devices availabilities change history",
      "Devices power modules statuses by device",
      "Devices provisioning statuses",
      "Devices statuses overview",
      "Devices statuses",
      "Devices system memory usage history by interval",
      "Devices uplinks addresses by device",
      "Devices uplinks loss and latency",
      "LLDP CDP",
    ],
    Clients: [
      "Client policy",
      "Clients search",
      "Client splash authorization status",
      "Clients application usage",
      "Clients bandwidth usage history",
      "Clients bandwidth usage history",
      "Clients overview",
      "Clients overview",
      "Client traffic history",
      "Clients usage histories",
      "Client usage history",
      "Clients",
      "Client",
      "Clients",
    ],
    "Switch (MS)": [
      "Switch DHCP v4 servers seen",
      "Switch DHCP server policy ARP inspection warnings by device",
      "Switch ports by switch",
      "Switch port",
      "Switch ports",
      "Switch routing interface DHCP",
      "Switch routing interface",
      "Switch routing interfaces",
      "Switch routing multicast rendezvous point",
      "Switch routing multicast rendezvous points",
      "Switch routing multicast",
      "Switch routing ospf",
      "Switch routing static route",
      "Switch routing static routes",
      "Switch stack routing interface DHCP",
      "Switch stack routing interface",
      "Switch stack routing interfaces",
      "Switch stack routing static route",
      "Switch stack routing static routes",
      "Switch ports clients overview by device",
      "Switch ports overview",
      "Switch ports statuses by switch",
      "Switch ports statuses packets",
      "Switch ports statuses",
      "Switch ports topology discovery by device",
      "Switch ports usage history by device by interval",
    ],
    "Wireless & captive portal (MR)": [
      "Splash asset",
      "Splash themes",
      "Splash login attempts",
      "Wireless air marshal rules",
      "Wireless air marshal settings by network",
      "Wireless ethernet ports profile",
      "Wireless ethernet ports profiles",
      "Wireless RF profiles assignments by device",
      "Wireless RF profile",
      "Wireless RF profiles",
      "Wireless SSID bonjour forwarding",
      "Wireless SSID device type group policies",
      "Wireless SSID eap override",
      "Wireless SSIDs firewall isolation allowlist entries",
      "Wireless SSID firewall l3 firewall rules",
      "Wireless SSID firewall l7 firewall rules",
      "Wireless SSID hotspot20",
      "Wireless SSID identity psk",
      "Wireless SSID identity psks",
      "Wireless SSIDs open roaming by network",
      "Wireless SSID schedules",
      "Wireless SSID splash settings",
      "Wireless SSID traffic shaping rules",
      "Wireless SSID VPN",
      "Wireless SSID",
      "Wireless SSIDs",
      "Wireless air marshal",
      "Wireless channel utilization history",
      "Wireless client count history",
      "Wireless client connection stats",
      "Wireless clients connection stats",
      "Wireless client connectivity events",
      "Wireless client latency history",
      "Wireless client latency stats",
      "Wireless clients latency stats",
      "Wireless clients overview by device",
      "Wireless connection stats",
      "Wireless connection stats",
      "Wireless data rate history",
      "Wireless devices channel utilization by device",
      "Wireless devices channel utilization by network",
      "Wireless devices channel utilization history by device by interval",
      "Wireless devices channel utilization history by network by interval",
      "Wireless devices connection stats",
      "Wireless devices ethernet statuses",
      "Wireless devices latency stats",
      "Wireless devices packet loss by client",
      "Wireless devices packet loss by device",
      "Wireless devices packet loss by network",
      "Wireless devices power mode history",
      "Wireless devices system cpu load history",
      "Wireless devices wireless controllers by device",
      "Wireless failed connections",
      "Wireless latency history",
      "Wireless latency stats",
      "Wireless latency stats",
      "Wireless mesh statuses",
      "Wireless signal quality history",
      "Wireless SSIDs statuses by device",
      "Wireless status",
      "Wireless usage history",
    ],
    "Appliance & SD-WAN (MX)": [
      "Loss and latency history",
      "Uplinks statuses",
      "Appliance connectivity monitoring destinations",
      "Appliance port",
      "Appliance ports",
      "Appliance RF profile",
      "Appliance RF profiles",
      "Appliance SSID",
      "Appliance SSIDs",
      "Appliance traffic shaping uplink bandwidth",
      "Appliance traffic shaping uplink selection",
      "Appliance uplinks nat by network",
      "Appliance uplinks settings",
      "Appliance VLANs settings",
      "Appliance VLAN",
      "Appliance VLANs",
      "Appliance VPN bgp",
      "Appliance VPN site to site ipsec peers slas",
      "Appliance VPN site to site VPN",
      "Appliance VPN third party VPN peers",
      "Appliance VPN VPN firewall rules",
      "Appliance client security events",
      "Appliance DHCP subnets",
      "Appliance security events",
      "Appliance security events",
      "Appliance uplinks statuses overview",
      "Appliance uplink statuses",
      "Appliance uplinks usage by network",
      "Appliance uplinks usage history",
      "Appliance VPN stats",
      "Appliance VPN statuses",
    ],
    "Common changes (writes)": [
      "Blink device LEDs",
      "Reboot device",
      "Update device",
      "Update switch port",
      "Cycle switch ports",
      "Update SSID",
      "Update appliance VLAN",
      "Claim devices into network",
    ],
  },
  aruba: {
    "Log in first": [
      "Step 1 - Login & Obtain CSRF Token",
      "Step 2 - Obtain Authorization Code",
      "Step 3 - Acquire the Access Token",
      "Refresh Access Token",
    ],
    "Sites, networks & WLANs": [
      "List all networks",
      "Network details",
      "WLAN network bandwidth usage",
      "Top N swarms by bandwidth usage",
      "Top N swarms by clients count",
      "List swarms",
      "Swarm details",
      "List labels",
      "List label categories",
      "List sites",
      "Site details",
      "Create WLAN (SSID)",
      "Update WLAN (SSID)",
      "Delete WLAN (SSID)",
    ],
    Clients: [
      "List connected wireless clients",
      "List connected wired clients",
      "List unified clients (wired/wireless). option to choose connected/failed clients",
      "Client details",
      "Connected wireless client details",
      "Wireless client mobility trail",
      "Connected wired client details",
      "Client bandwidth usage",
      "Top N clients",
      "Total clients count",
    ],
    "Access points & RF": [
      "AP neighbor list",
      "Radio neighbor list",
      "List access points",
      "List BSSIDs",
      "AP details",
      "AP RF summary",
      "AP bandwidth usage",
      "Top N AP details",
    ],
    Switches: [
      "List switches",
      "VLAN info of the switch",
      "VLAN info for CX switch",
      "VLAN info of the switch stack",
      "VLAN info of the CX switch stack",
      "Switch port PoE info",
      "Switch port PoE info for CX switch",
      "Switch PoE info",
      "Switch PoE info for CX switch",
      "Switch VSX info for CX switch",
      "LLDP device neighbor info for CX switch",
      "LLDP device neighbor info for CX switch stack",
      "Switch bandwidth usage",
      "Top N switches",
      "Switch details",
      "Switch ports details",
      "Ports details for CX switch",
      "Switch chassis details",
      "Switch ports bandwidth usage",
      "Ports bandwidth usage for CX switch",
      "Switch ports errors",
      "CX switch ports errors",
      "Switch stack port details",
      "CX switch stack port details",
      "List switch stacks",
      "Switch stack details",
    ],
    "Gateways, WAN & tunnels": [
      "List Mobility Controllers",
      "VPN details",
      "Mobility controllers ports bandwidth usage",
      "Mobility controllers ports details",
      "Mobility controllers VLAN details",
      "List mobility controllers",
      "Mobility controller details",
      "Gateway list",
      "Gateway details",
      "Gateway uplink details",
      "Gateway uplink bandwidth usage",
      "Gateway uplink tunnel stats",
      "Gateway uplink WAN compression stats",
      "Gateway uplink distribution",
      "Gateway ports bandwidth usage",
      "Gateway ports details",
      "Gateway port errors",
      "Gateway tunnels details",
      "Gateway DHCP clients information",
      "Gateway DHCP pools details",
      "Gateway VLAN details",
      "Data for all sites",
      "SD-WAN DPS policy compliance report",
    ],
    "Applications & traffic (AppRF)": [
      "Top N AppRF statistics (v2 version)",
      "Top N applications",
      "Top N web categories",
      "Top N app categories",
      "Top web reputations",
    ],
    "Rogues & WIDS (RAPIDS)": [
      "List rogue APs",
      "List interfering APs",
      "List suspect APs",
      "List neighbor APs",
      "List manually contained APs",
      "List infrastructure attacks",
      "List client attacks",
      "WIDS events",
    ],
    "Alerts & events": [
      "All audit logs",
      "Details of an audit log",
      "List events",
      "Notifications count by severity",
      "List notifications",
      "List types",
    ],
    Firmware: [
      "List firmware details of swarms",
      "Firmware details of swarm",
      "List firmware details of devices",
      "Firmware details of device",
      "List firmware version",
      "Firmware status",
      "List model family",
      "Upgrade firmware",
      "Cancel scheduled firmware upgrade",
      "Set firmware compliance version",
      "Clear firmware compliance version",
    ],
    "Groups & configuration": [
      "Get all groups",
      "Create group",
      "Clone group",
      "Update group properties",
      "Delete group",
      "Set group config mode",
      "Commit group configurations",
      "Create group config backup",
      "Restore group config backup",
    ],
    Templates: [
      "Create template",
      "Update template",
      "Delete template",
      "Create device template variables",
      "Update device template variables",
      "Delete device template variables",
    ],
    "Guest access": [
      "Get all portals",
      "Create guest portal",
      "Update guest portal",
      "Delete guest portal",
      "Create guest visitor",
      "Update guest visitor",
      "Delete guest visitor",
    ],
  },
};

const shapeOf = (folders: Record<string, string[]>): FolderShape[] =>
  Object.entries(folders).map(([path, names]) => [path, names.length, names[0]!, names.at(-1)!]);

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
  meraki: {
    name: "Meraki Dashboard",
    root: "Meraki",
    requests: 167,
    destructive: 8,
    folders: shapeOf(NAMES.meraki),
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
  aruba: {
    name: "HPE Aruba Networking Central (Classic)",
    root: "HPE Aruba Networking Central (Classic)",
    requests: 137,
    destructive: 31,
    folders: shapeOf(NAMES.aruba),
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

  it("holds 835 requests in all", () => {
    expect(BUILTIN_API_COLLECTIONS.reduce((n, c) => n + [...folderRequests(c.root)].length, 0)).toBe(835);
  });

  it.each(Object.entries(NAMES))("%s names every request in order", (id, folders) => {
    const c = BUILTIN_API_COLLECTIONS.find((x) => x.id === id)!;
    expect(c.root.folders.map((f) => [f.name, f.requests.map((r) => r.name), f.folders])).toEqual(
      Object.entries(folders).map(([name, names]) => [name, names, []]),
    );
  });

  it("keeps Meraki's ids, relative paths and writes", () => {
    const c = builtinCollectionFor("meraki", "generic")!;
    const all = [...folderRequests(c.root)];
    expect(all.map((r) => r.id)).toEqual(all.map((_, i) => `meraki-${i + 1}`));
    expect(all[154]).toMatchObject({ id: "meraki-155", name: "Appliance uplink statuses", method: "GET" });
    // An absolute path would leave the controller's /api/v1/ base.
    expect(all.filter((r) => r.path.startsWith("/"))).toEqual([]);
    expect(all.filter((r) => r.headers.some((h) => h.key === "Authorization"))).toEqual([]);
    const writes = c.root.folders.at(-1)!.requests;
    expect(all.filter((r) => r.destructive)).toEqual(writes);
    expect(all.filter((r) => r.method !== "GET")).toEqual(writes);
  });

  it("logs in to Aruba Central in steps and sends the captured token as a Bearer header", () => {
    const c = builtinCollectionFor("aruba", "generic")!;
    const [step1, step2, step3, refresh] = c.root.folders[0]!.requests;
    expect([step1, step2, step3, refresh].map((r) => [r!.method, r!.path.split("?")[0], r!.capture ?? []])).toEqual([
      ["POST", "/oauth2/authorize/central/api/login", []],
      ["POST", "/oauth2/authorize/central/api/", []],
      ["POST", "/oauth2/token", [{ from: "body", key: "access_token", into: "arubaToken" }]],
      ["POST", "/oauth2/token", [{ from: "body", key: "access_token", into: "arubaToken" }]],
    ]);
    expect(step2!.headers).toEqual(
      expect.arrayContaining([
        { key: "Cookie", value: "session={{session_token}}" },
        { key: "X-CSRF-Token", value: "{{csrf_token}}" },
      ]),
    );
    expect(JSON.parse(step2!.body!)).toEqual({ customer_id: "{{customer_id}}" });
    expect(JSON.parse(step3!.body!)).toMatchObject({
      client_id: "{{client_id}}",
      client_secret: "{{client_secret}}",
      grant_type: "authorization_code",
      code: "{{auth_code}}",
    });
    const bearer = (r: { headers: { key: string; value: string }[] }) =>
      r.headers.some((h) => h.key === "Authorization" && h.value === "Bearer {{arubaToken}}");
    const all = [...folderRequests(c.root)];
    expect(all.filter(bearer)).toHaveLength(133);
    expect(all.slice(0, 4).some(bearer)).toBe(false);
    expect(all.every((r) => r.destructive === (r.method !== "GET"))).toBe(true);
  });

  it("sends Aruba Central a template as a multipart form", () => {
    const c = builtinCollectionFor("aruba", "generic")!;
    const create = [...folderRequests(c.root)].find((r) => r.name === "Create template")!;
    const type = create.headers.find((h) => h.key === "Content-Type")!.value;
    const boundary = /boundary=(.+)$/.exec(type)![1]!;
    const parts = create.body!.split(`--${boundary}`);
    expect(parts.at(-1)).toBe("--\r\n");
    expect(parts[1]).toMatch(/^\r\nContent-Disposition: form-data; name="template"; filename="[^"]+"\r\n/);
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
    ["meraki", "generic", "Meraki Dashboard"],
    ["aruba", "generic", "HPE Aruba Networking Central (Classic)"],
    ["generic", "generic", null],
    ["junos", "generic", null],
  ])("%s / %s shows %s", (vendor, kind, name) => {
    expect(builtinCollectionFor(vendor, kind)?.name ?? null).toBe(name);
  });
});
