// Cisco Catalyst SD-WAN Manager (vManage) REST API: the JSESSIONID cookie of
// j_security_check, and the XSRF token on writes.
import { isWriteMethod } from "../../lib/apiText";
import { buildCollection, type Row } from "./build";

const login: Row[] = [
  [
    "Log in (security check)",
    "POST",
    "/j_security_check",
    {
      body: "j_username={{username}}&j_password={{password}}",
      headers: [{ key: "Content-Type", value: "application/x-www-form-urlencoded" }],
      capture: [{ from: "cookie", key: "JSESSIONID", into: "jsessionid" }],
      description: "Form login with the stored credential; the JSESSIONID cookie becomes {{jsessionid}}.",
      noSharedHeaders: true,
    },
  ],
  [
    "Client token (XSRF)",
    "GET",
    "/dataservice/client/token",
    {
      description: "The XSRF token writes need: copy the body into {{xsrftoken}}.",
      noSharedHeaders: true,
      headers: [{ key: "Cookie", value: "JSESSIONID={{jsessionid}}" }],
    },
  ],
];

const devices: Row[] = [
  [
    "Fabric devices",
    "GET",
    "/dataservice/device",
    { description: "Every device of the overlay (system-ip → {{deviceId}})." },
  ],
  ["Device status", "GET", "/dataservice/device/status"],
  ["System status", "GET", "/dataservice/device/system/status?deviceId={{deviceId}}"],
  ["Device counters", "GET", "/dataservice/device/counters"],
  ["Reboot history", "GET", "/dataservice/device/reboothistory?deviceId={{deviceId}}"],
  [
    "Reboot device",
    "POST",
    "/dataservice/device/action/reboot",
    { body: { action: "reboot", deviceType: "vedge", devices: [{ deviceIP: "{{deviceId}}", deviceId: "{{uuid}}" }] } },
  ],
  [
    "Install software (upgrade)",
    "POST",
    "/dataservice/device/action/install",
    {
      body: {
        action: "install",
        input: { vEdgeVPN: 0, vSmartVPN: 0, version: "{{version}}", versionType: "vmanage", reboot: true },
        devices: [{ deviceIP: "{{deviceId}}", deviceId: "{{uuid}}" }],
        deviceType: "vedge",
      },
    },
  ],
];

const interfaces: Row[] = [
  ["Interfaces", "GET", "/dataservice/device/interface?deviceId={{deviceId}}"],
  ["Interface statistics", "GET", "/dataservice/statistics/interface"],
];

const control: Row[] = [
  ["Control connections", "GET", "/dataservice/device/control/connections?deviceId={{deviceId}}"],
  ["Control connections history", "GET", "/dataservice/device/control/connectionshistory?deviceId={{deviceId}}"],
  ["Control local properties", "GET", "/dataservice/device/control/localproperties?deviceId={{deviceId}}"],
  ["BFD sessions", "GET", "/dataservice/device/bfd/sessions?deviceId={{deviceId}}"],
  ["BFD summary", "GET", "/dataservice/device/bfd/summary?deviceId={{deviceId}}"],
];

const omp: Row[] = [
  ["OMP peers", "GET", "/dataservice/device/omp/peers?deviceId={{deviceId}}"],
  ["OMP summary", "GET", "/dataservice/device/omp/summary?deviceId={{deviceId}}"],
  ["TLOCs", "GET", "/dataservice/device/omp/tlocs/advertised?deviceId={{deviceId}}"],
  ["IP route table", "GET", "/dataservice/device/ip/routetable?deviceId={{deviceId}}"],
];

const alarms: Row[] = [
  ["Alarms", "GET", "/dataservice/alarms"],
  ["Events", "GET", "/dataservice/event"],
];

const templates: Row[] = [
  ["List vSmart policies", "GET", "/dataservice/template/policy/vsmart"],
  ["Feature templates", "GET", "/dataservice/template/feature"],
  ["Feature template types", "GET", "/dataservice/template/feature/types"],
  ["vEdge policy devices", "GET", "/dataservice/template/policy/vedge/devices"],
  ["Policy list", "GET", "/dataservice/template/policy/list"],
  [
    "Attach device template",
    "POST",
    "/dataservice/template/device/config/attachfeature",
    { body: { deviceTemplateList: [{ templateId: "{{templateId}}", device: [], isEdited: false }] } },
  ],
  [
    "Detach device template (change to CLI mode)",
    "POST",
    "/dataservice/template/config/device/mode/cli",
    { body: { deviceType: "vedge", devices: [{ deviceId: "{{uuid}}", deviceIP: "{{deviceId}}" }] } },
  ],
  [
    "Push CLI template config",
    "POST",
    "/dataservice/template/device/config/attachcli",
    { body: { deviceTemplateList: [{ templateId: "{{templateId}}", device: [] }] } },
  ],
  [
    "Activate centralized (vSmart) policy",
    "POST",
    "/dataservice/template/policy/vsmart/activate/{{policyId}}",
    { body: {} },
  ],
  [
    "Deactivate centralized (vSmart) policy",
    "POST",
    "/dataservice/template/policy/vsmart/deactivate/{{policyId}}",
    { body: {} },
  ],
];

export const sdwanCollection = buildCollection({
  id: "sdwan",
  name: "Cisco Catalyst SD-WAN (vManage)",
  vendor: "sdwan",
  rootName: "Cisco Catalyst SD-WAN",
  idPrefix: "sdwan",
  sharedHeaders: ([, method]) => [
    { key: "Cookie", value: "JSESSIONID={{jsessionid}}" },
    ...(isWriteMethod(method) ? [{ key: "X-XSRF-TOKEN", value: "{{xsrftoken}}" }] : []),
  ],
  folders: [
    { name: "Log in first", rows: login },
    { name: "Devices", rows: devices },
    { name: "Interfaces", rows: interfaces },
    { name: "Control & BFD", rows: control },
    { name: "OMP & routing", rows: omp },
    { name: "Alarms", rows: alarms },
    { name: "Templates & policy", rows: templates },
  ],
});
