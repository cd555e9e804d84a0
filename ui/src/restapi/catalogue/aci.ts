// Cisco APIC REST API: aaaLogin's token travels as the APIC-cookie.
import { buildCollection, type Row } from "./build";

const credentials = { aaaUser: { attributes: { name: "{{username}}", pwd: "{{password}}" } } };
const tenant = (name: string, status?: string) => ({
  fvTenant: { attributes: { name, ...(status ? { status } : {}) } },
});

const login: Row[] = [
  [
    "Log in (obtain APIC token)",
    "POST",
    "/api/aaaLogin.json",
    {
      body: credentials,
      capture: [{ from: "body", key: "imdata.0.aaaLogin.attributes.token", into: "apicToken" }],
      description: "aaaLogin with the stored credential; the token becomes {{apicToken}}.",
      noSharedHeaders: true,
    },
  ],
  [
    "Refresh token",
    "GET",
    "/api/aaaRefresh.json",
    { noSharedHeaders: true, headers: [{ key: "Cookie", value: "APIC-cookie={{apicToken}}" }] },
  ],
  [
    "Log out (revoke token)",
    "DELETE",
    "/api/aaaLogout.json",
    {
      body: { aaaUser: { attributes: { name: "{{username}}" } } },
      noSharedHeaders: true,
      headers: [{ key: "Cookie", value: "APIC-cookie={{apicToken}}" }],
    },
  ],
];

const fabric: Row[] = [
  ["Top system (topology overview)", "GET", "/api/class/topSystem.json"],
  ["Fabric topologies", "GET", "/api/class/fabricTopology.json"],
  ["Fabric pods", "GET", "/api/class/fabricPod.json"],
  ["Fabric nodes", "GET", "/api/class/fabricNode.json"],
  ["Fabric paths", "GET", "/api/class/fabricPathEp.json"],
  ["Fabric node by DN (example: pod-1/node-101)", "GET", "/api/mo/topology/pod-1/node-101.json"],
  ["Fabric node system details (example: node-101)", "GET", "/api/mo/topology/pod-1/node-101/sys.json"],
];

const interfaces: Row[] = [
  ["Physical interface (example: node-101 eth1/28)", "GET", "/api/mo/topology/pod-1/node-101/sys/phys-[eth1/28].json"],
];

const tenants: Row[] = [
  ["All tenants", "GET", "/api/class/fvTenant.json"],
  ["Tenant by DN (example: AciPostman)", "GET", "/api/mo/uni/tn-AciPostman.json"],
  ["Tenant subtree (example: Heroes)", "GET", "/api/mo/uni/tn-Heroes.json?query-target=subtree"],
  ["Create tenant (example: globoTenant)", "POST", "/api/mo/uni.json", { body: tenant("globoTenant") }],
  ["Delete tenant (example: globoTenant)", "DELETE", "/api/mo/uni/tn-globoTenant.json"],
];

const vrfs: Row[] = [
  ["All VRFs", "GET", "/api/class/fvCtx.json"],
  ["VRF by DN (example: VRF_GLOBO)", "GET", "/api/mo/uni/tn-globoTenant/ctx-VRF_GLOBO.json"],
  ["All bridge domains", "GET", "/api/class/fvBD.json"],
  ["Bridge domain by DN (example: BD_GLOBO)", "GET", "/api/mo/uni/tn-globoTenant/BD-BD_GLOBO.json"],
  [
    "Create VRF (example: VRF_GLOBO)",
    "POST",
    "/api/mo/uni/tn-globoTenant.json",
    { body: { fvCtx: { attributes: { name: "VRF_GLOBO" } } } },
  ],
  ["Delete VRF (example: VRF_GLOBO)", "DELETE", "/api/mo/uni/tn-globoTenant/ctx-VRF_GLOBO.json"],
  [
    "Create bridge domain (example: BD_GLOBO)",
    "POST",
    "/api/mo/uni/tn-globoTenant.json",
    {
      body: {
        fvBD: {
          attributes: { name: "BD_GLOBO" },
          children: [{ fvRsCtx: { attributes: { tnFvCtxName: "VRF_GLOBO" } } }],
        },
      },
    },
  ],
  ["Delete bridge domain (example: BD_GLOBO)", "DELETE", "/api/mo/uni/tn-globoTenant/BD-BD_GLOBO.json"],
];

const epg = (name: string) => ({
  fvAEPg: { attributes: { name }, children: [{ fvRsBd: { attributes: { tnFvBDName: "BD_GLOBO" } } }] },
});
const binding = (port: string) => ({
  fvRsPathAtt: { attributes: { tDn: `topology/pod-1/paths-101/pathep-[${port}]`, encap: "vlan-100", mode: "regular" } },
});

const profiles: Row[] = [
  ["All application profiles", "GET", "/api/class/fvAp.json"],
  ["All EPGs", "GET", "/api/class/fvAEPg.json"],
  ["Application profile by DN (example: AP_GLOBO)", "GET", "/api/mo/uni/tn-globoTenant/ap-AP_GLOBO.json"],
  ["EPG by DN (example: EPG_FRONTEND)", "GET", "/api/mo/uni/tn-globoTenant/ap-AP_GLOBO/epg-EPG_FRONTEND.json"],
  ["EPG by DN (example: EPG_BACKEND)", "GET", "/api/mo/uni/tn-globoTenant/ap-AP_GLOBO/epg-EPG_BACKEND.json"],
  [
    "Create application profile with EPGs (example: AP_GLOBO)",
    "POST",
    "/api/mo/uni/tn-globoTenant.json",
    { body: { fvAp: { attributes: { name: "AP_GLOBO" }, children: [epg("EPG_FRONTEND"), epg("EPG_BACKEND")] } } },
  ],
  [
    "Assign EPG to interface eth1/28 (static path binding)",
    "POST",
    "/api/mo/uni/tn-globoTenant/ap-AP_GLOBO/epg-EPG_FRONTEND.json",
    { body: binding("eth1/28") },
  ],
  [
    "Assign EPG to interface eth1/27 (static path binding)",
    "POST",
    "/api/mo/uni/tn-globoTenant/ap-AP_GLOBO/epg-EPG_BACKEND.json",
    { body: binding("eth1/27") },
  ],
  ["Delete application profile with EPGs (example: AP_GLOBO)", "DELETE", "/api/mo/uni/tn-globoTenant/ap-AP_GLOBO.json"],
];

export const aciCollection = buildCollection({
  id: "aci",
  name: "Cisco ACI (APIC)",
  vendor: "aci",
  rootName: "Cisco ACI",
  idPrefix: "aci",
  sharedHeaders: () => [{ key: "Cookie", value: "APIC-cookie={{apicToken}}" }],
  folders: [
    { name: "Log in first", rows: login },
    { name: "Fabric & nodes", rows: fabric },
    { name: "Interfaces", rows: interfaces },
    { name: "Tenants", rows: tenants },
    { name: "VRFs & bridge domains", rows: vrfs },
    { name: "Application profiles & EPGs", rows: profiles },
  ],
});
