// NetBox REST API (read-only here): paths relative to the instance's /api/ base.
import { buildCollection, type Row } from "./build";

const start: Row[] = [
  [
    "NetBox status & version (start here)",
    "GET",
    "status/",
    { description: "Version, installed apps and workers: checks the token and the base URL." },
  ],
];

const circuits: Row[] = [
  ["List circuits (id → {{circuitId}})", "GET", "circuits/circuits/?limit=50"],
  ["Find circuit by CID", "GET", "circuits/circuits/?cid={{cid}}"],
  ["Circuits at a site", "GET", "circuits/circuits/?site_id={{siteId}}"],
  ["Get circuit", "GET", "circuits/circuits/{{circuitId}}/"],
  [
    "Terminations of a circuit (→ site/endpoint of {{circuitId}})",
    "GET",
    "circuits/circuit-terminations/?circuit_id={{circuitId}}",
  ],
  ["List providers", "GET", "circuits/providers/"],
];

const devices: Row[] = [
  ["List devices (id → {{deviceId}})", "GET", "dcim/devices/?limit=50"],
  ["Devices at a site", "GET", "dcim/devices/?site_id={{siteId}}"],
  ["Devices by role", "GET", "dcim/devices/?role_id={{roleId}}"],
  ["Find device by name (contains)", "GET", "dcim/devices/?name__ic={{deviceName}}"],
  ["Devices by tag", "GET", "dcim/devices/?tag={{tag}}"],
  ["Search devices", "GET", "dcim/devices/?q={{query}}"],
  ["List devices (compact)", "GET", "dcim/devices/?brief=true&limit=200"],
  ["Get device (primary IP, platform, site, rack)", "GET", "dcim/devices/{{deviceId}}/"],
  ["Interfaces of a device", "GET", "dcim/interfaces/?device_id={{deviceId}}"],
  ["Get cable (both terminations)", "GET", "dcim/cables/{{cableId}}/"],
  ["List device roles (id → {{roleId}})", "GET", "dcim/device-roles/"],
  ["List platforms", "GET", "dcim/platforms/"],
];

const sites: Row[] = [
  ["List sites (id → {{siteId}})", "GET", "dcim/sites/?limit=50"],
  ["Find site by slug", "GET", "dcim/sites/?slug={{siteSlug}}"],
  ["Get site", "GET", "dcim/sites/{{siteId}}/"],
  ["List regions", "GET", "dcim/regions/"],
];

const ipam: Row[] = [
  ["Who has this IP? (find by address)", "GET", "ipam/ip-addresses/?address={{ipAddress}}"],
  ["IPs assigned to a device", "GET", "ipam/ip-addresses/?device_id={{deviceId}}"],
  ["List prefixes (id → {{prefixId}})", "GET", "ipam/prefixes/?limit=50"],
  ["Prefixes containing an IP", "GET", "ipam/prefixes/?contains={{ipAddress}}"],
  ["Prefixes at a site", "GET", "ipam/prefixes/?site_id={{siteId}}"],
  ["Get prefix", "GET", "ipam/prefixes/{{prefixId}}/"],
  ["VLANs at a site", "GET", "ipam/vlans/?site_id={{siteId}}"],
  ["List VRFs", "GET", "ipam/vrfs/"],
];

export const netboxCollection = buildCollection({
  id: "netbox",
  name: "NetBox",
  vendor: "netbox",
  rootName: "NetBox",
  idPrefix: "netbox",
  folders: [
    { name: "Start here", rows: start },
    { name: "Circuits", rows: circuits },
    { name: "Devices (DCIM)", rows: devices },
    { name: "Sites (DCIM)", rows: sites },
    { name: "IPAM", rows: ipam },
  ],
});
