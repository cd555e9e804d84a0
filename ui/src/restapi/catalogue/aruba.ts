// HPE Aruba Networking Central (Classic) REST API on the account's API
// gateway: a three-step OAuth login whose access token travels as a Bearer
// header.
import { buildCollection, type Row } from "./build";

const capture = [{ from: "body" as const, key: "access_token", into: "arubaToken" }];
const app = { client_id: "{{client_id}}", client_secret: "{{client_secret}}" };

const login: Row[] = [
  [
    "Step 1 - Login & Obtain CSRF Token",
    "POST",
    "/oauth2/authorize/central/api/login?client_id={{client_id}}",
    {
      body: { username: "{{username}}", password: "{{password}}" },
      description:
        "Signs in with the stored credential; the response cookies carry the values for {{csrf_token}} and {{session_token}}.",
      noSharedHeaders: true,
    },
  ],
  [
    "Step 2 - Obtain Authorization Code",
    "POST",
    "/oauth2/authorize/central/api/?client_id={{client_id}}&response_type=code&scope=all",
    {
      headers: [
        { key: "Cookie", value: "session={{session_token}}" },
        { key: "X-CSRF-Token", value: "{{csrf_token}}" },
      ],
      body: { customer_id: "{{customer_id}}" },
      description: "Trades the sign-in session for a short-lived code: copy auth_code into {{auth_code}}.",
      noSharedHeaders: true,
    },
  ],
  [
    "Step 3 - Acquire the Access Token",
    "POST",
    "/oauth2/token",
    {
      body: { ...app, grant_type: "authorization_code", code: "{{auth_code}}" },
      capture,
      description: "Trades the code for tokens; the access token becomes {{arubaToken}} for every other request.",
      noSharedHeaders: true,
    },
  ],
  [
    "Refresh Access Token",
    "POST",
    "/oauth2/token",
    {
      body: { ...app, grant_type: "refresh_token", refresh_token: "{{refresh_token}}" },
      capture,
      description: "A new access token from the refresh token of step 3.",
      noSharedHeaders: true,
    },
  ],
];

const wlanBody = {
  wlan: {
    essid: "{{wlanName}}",
    type: "employee",
    opmode: "wpa2-psk-aes",
    wpa_passphrase: "{{wlanPassphrase}}",
    vlan: "10",
    hide_ssid: false,
  },
};

const sites: Row[] = [
  [
    "List all networks",
    "GET",
    "/monitoring/v2/networks",
    { description: "WLANs seen by the account (essid → {{networkName}})." },
  ],
  ["Network details", "GET", "/monitoring/v2/networks/{{networkName}}"],
  ["WLAN network bandwidth usage", "GET", "/monitoring/v2/networks/bandwidth_usage?network={{networkName}}"],
  ["Top N swarms by bandwidth usage", "GET", "/monitoring/v1/swarms/bandwidth_usage/topn"],
  ["Top N swarms by clients count", "GET", "/monitoring/v1/swarms/clients_count/topn"],
  ["List swarms", "GET", "/monitoring/v1/swarms", { description: "Instant AP clusters (swarm_id → {{swarmId}})." }],
  ["Swarm details", "GET", "/monitoring/v1/swarms/{{swarmId}}"],
  ["List labels", "GET", "/central/v1/labels"],
  ["List label categories", "GET", "/central/v1/labels/categories"],
  ["List sites", "GET", "/central/v2/sites", { description: "Sites of the account (site_id → {{siteId}})." }],
  ["Site details", "GET", "/central/v2/sites/{{siteId}}"],
  ["Create WLAN (SSID)", "POST", "/configuration/v2/wlan/{{groupName}}/{{wlanName}}", { body: wlanBody }],
  ["Update WLAN (SSID)", "PUT", "/configuration/v2/wlan/{{groupName}}/{{wlanName}}", { body: wlanBody }],
  ["Delete WLAN (SSID)", "DELETE", "/configuration/v1/wlan/{{groupName}}/{{wlanName}}"],
];

const clients: Row[] = [
  ["List connected wireless clients", "GET", "/monitoring/v1/clients/wireless"],
  ["List connected wired clients", "GET", "/monitoring/v1/clients/wired"],
  [
    "List unified clients (wired/wireless). option to choose connected/failed clients",
    "GET",
    "/monitoring/v2/clients?timerange=3H&client_type=WIRELESS&client_status=CONNECTED",
    { description: "Clients of both kinds (macaddr → {{clientMac}}); client_status=FAILED_TO_CONNECT for failures." },
  ],
  ["Client details", "GET", "/monitoring/v2/clients/{{clientMac}}"],
  ["Connected wireless client details", "GET", "/monitoring/v1/clients/wireless/{{clientMac}}"],
  ["Wireless client mobility trail", "GET", "/monitoring/v1/clients/wireless/{{clientMac}}/mobility_trail"],
  ["Connected wired client details", "GET", "/monitoring/v1/clients/wired/{{clientMac}}"],
  ["Client bandwidth usage", "GET", "/monitoring/v1/clients/bandwidth_usage"],
  ["Top N clients", "GET", "/monitoring/v1/clients/bandwidth_usage/topn"],
  ["Total clients count", "GET", "/monitoring/v1/clients/count"],
];

const aps: Row[] = [
  ["AP neighbor list", "GET", "/airmatch/ap_nbr_graph/v1/Ap/NeighborList/{{serial}}"],
  ["Radio neighbor list", "GET", "/airmatch/ap_nbr_graph/v1/Radio/NeighborList/{{radioMac}}"],
  [
    "List access points",
    "GET",
    "/monitoring/v2/aps",
    { description: "Access points of the account (serial → {{serial}})." },
  ],
  ["List BSSIDs", "GET", "/monitoring/v2/bssids"],
  ["AP details", "GET", "/monitoring/v1/aps/{{serial}}"],
  ["AP RF summary", "GET", "/monitoring/v3/aps/{{serial}}/rf_summary"],
  ["AP bandwidth usage", "GET", "/monitoring/v3/aps/bandwidth_usage"],
  ["Top N AP details", "GET", "/monitoring/v2/aps/bandwidth_usage/topn"],
];

const sw = (path: string) => `/monitoring/v1/switches/{{serial}}${path}`;
const cx = (path: string) => `/monitoring/v1/cx_switches/{{serial}}${path}`;

const switches: Row[] = [
  [
    "List switches",
    "GET",
    "/monitoring/v1/switches",
    { description: "Switches of the account (serial → {{serial}})." },
  ],
  ["VLAN info of the switch", "GET", sw("/vlan")],
  ["VLAN info for CX switch", "GET", cx("/vlan")],
  ["VLAN info of the switch stack", "GET", "/monitoring/v1/switch_stacks/{{stackId}}/vlan"],
  ["VLAN info of the CX switch stack", "GET", "/monitoring/v1/cx_switch_stacks/{{stackId}}/vlan"],
  ["Switch port PoE info", "GET", sw("/poe_detail?port={{port}}")],
  ["Switch port PoE info for CX switch", "GET", cx("/poe_detail?port={{port}}")],
  ["Switch PoE info", "GET", sw("/poe_details")],
  ["Switch PoE info for CX switch", "GET", cx("/poe_details")],
  ["Switch VSX info for CX switch", "GET", cx("/vsx")],
  ["LLDP device neighbor info for CX switch", "GET", cx("/neighbors")],
  ["LLDP device neighbor info for CX switch stack", "GET", "/monitoring/v1/cx_switch_stacks/{{stackId}}/neighbors"],
  ["Switch bandwidth usage", "GET", "/monitoring/v1/switches/bandwidth_usage"],
  ["Top N switches", "GET", "/monitoring/v1/switches/bandwidth_usage/topn"],
  ["Switch details", "GET", sw("")],
  ["Switch ports details", "GET", sw("/ports")],
  ["Ports details for CX switch", "GET", cx("/ports")],
  ["Switch chassis details", "GET", sw("/chassis_info")],
  ["Switch ports bandwidth usage", "GET", sw("/ports/bandwidth_usage")],
  ["Ports bandwidth usage for CX switch", "GET", cx("/ports/bandwidth_usage")],
  ["Switch ports errors", "GET", sw("/ports/errors")],
  ["CX switch ports errors", "GET", cx("/ports/errors")],
  ["Switch stack port details", "GET", "/monitoring/v1/switch_stacks/{{stackId}}/ports"],
  ["CX switch stack port details", "GET", "/monitoring/v1/cx_switch_stacks/{{stackId}}/ports"],
  [
    "List switch stacks",
    "GET",
    "/monitoring/v1/switch_stacks",
    { description: "Switch stacks of the account (stack_id → {{stackId}})." },
  ],
  ["Switch stack details", "GET", "/monitoring/v1/switch_stacks/{{stackId}}"],
];

const mc = (path: string) => `/monitoring/v1/mobility_controllers/{{serial}}${path}`;
const gw = (path: string) => `/monitoring/v1/gateways/{{serial}}${path}`;

const gateways: Row[] = [
  ["List Mobility Controllers", "GET", "/monitoring/v1/mobility_controllers"],
  ["VPN details", "GET", "/monitoring/v1/vpn/info?swarm_id={{swarmId}}"],
  ["Mobility controllers ports bandwidth usage", "GET", mc("/ports/bandwidth_usage")],
  ["Mobility controllers ports details", "GET", mc("/ports")],
  ["Mobility controllers VLAN details", "GET", mc("/vlan")],
  ["List mobility controllers", "GET", "/monitoring/v2/mobility_controllers"],
  ["Mobility controller details", "GET", mc("")],
  ["Gateway list", "GET", "/monitoring/v1/gateways", { description: "Gateways of the account (serial → {{serial}})." }],
  ["Gateway details", "GET", gw("")],
  ["Gateway uplink details", "GET", gw("/uplinks")],
  ["Gateway uplink bandwidth usage", "GET", gw("/uplinks/bandwidth_usage")],
  ["Gateway uplink tunnel stats", "GET", gw("/tunnels/stats")],
  ["Gateway uplink WAN compression stats", "GET", gw("/uplinks/wan_compression_stats")],
  ["Gateway uplink distribution", "GET", gw("/uplinks/distribution")],
  ["Gateway ports bandwidth usage", "GET", gw("/ports/bandwidth_usage")],
  ["Gateway ports details", "GET", gw("/ports")],
  ["Gateway port errors", "GET", gw("/ports/errors")],
  ["Gateway tunnels details", "GET", gw("/tunnels")],
  ["Gateway DHCP clients information", "GET", gw("/dhcp_clients")],
  ["Gateway DHCP pools details", "GET", gw("/dhcp_pools")],
  ["Gateway VLAN details", "GET", gw("/vlan")],
  ["Data for all sites", "GET", "/branchhealth/v1/site"],
  [
    "SD-WAN DPS policy compliance report",
    "GET",
    "/datapoints/v1/cluster/{{clusterId}}/sdwan_policies/compliance_percentage",
  ],
];

const apprf: Row[] = [
  ["Top N AppRF statistics (v2 version)", "GET", "/apprf/datapoints/v2/topn_stats"],
  ["Top N applications", "GET", "/apprf/v1/applications"],
  ["Top N web categories", "GET", "/apprf/v1/webcategories"],
  ["Top N app categories", "GET", "/apprf/v1/appcategories"],
  ["Top web reputations", "GET", "/apprf/v1/webreputations"],
];

const rapids: Row[] = [
  ["List rogue APs", "GET", "/rapids/v1/rogue_aps"],
  ["List interfering APs", "GET", "/rapids/v1/interfering_aps"],
  ["List suspect APs", "GET", "/rapids/v1/suspect_aps"],
  ["List neighbor APs", "GET", "/rapids/v1/neighbor_aps"],
  ["List manually contained APs", "GET", "/rapids/v1/manually_contained_aps"],
  ["List infrastructure attacks", "GET", "/rapids/v1/wids/infrastructure_attacks"],
  ["List client attacks", "GET", "/rapids/v1/wids/client_attacks"],
  ["WIDS events", "GET", "/rapids/v1/wids/events"],
];

const alerts: Row[] = [
  [
    "All audit logs",
    "GET",
    "/platform/auditlogs/v1/logs",
    { description: "Account audit trail (id → {{auditLogId}})." },
  ],
  ["Details of an audit log", "GET", "/platform/auditlogs/v1/logs/{{auditLogId}}"],
  ["List events", "GET", "/monitoring/v2/events"],
  ["Notifications count by severity", "GET", "/central/v1/notifications/count_by_severity"],
  ["List notifications", "GET", "/central/v1/notifications"],
  ["List types", "GET", "/central/v1/notifications/types"],
];

const firmware: Row[] = [
  ["List firmware details of swarms", "GET", "/firmware/v1/swarms"],
  ["Firmware details of swarm", "GET", "/firmware/v1/swarms/{{swarmId}}"],
  ["List firmware details of devices", "GET", "/firmware/v1/devices?device_type=HP"],
  ["Firmware details of device", "GET", "/firmware/v1/devices/{{serial}}"],
  ["List firmware version", "GET", "/firmware/v1/versions?device_type=IAP"],
  ["Firmware status", "GET", "/firmware/v1/status?serial={{serial}}"],
  ["List model family", "GET", "/firmware/v1/models"],
  [
    "Upgrade firmware",
    "POST",
    "/firmware/v1/upgrade",
    {
      body: { firmware_scheduled_at: 0, serial: "{{serial}}", reboot: true, firmware_version: "{{firmwareVersion}}" },
      description: "Upgrades the device now (scheduled at 0) and reboots it.",
    },
  ],
  ["Cancel scheduled firmware upgrade", "POST", "/firmware/v1/upgrade/cancel", { body: { serial: "{{serial}}" } }],
  [
    "Set firmware compliance version",
    "POST",
    "/firmware/v1/upgrade/compliance_version",
    {
      body: {
        group: "{{groupName}}",
        device_type: "IAP",
        firmware_compliance_version: "{{firmwareVersion}}",
        reboot: true,
        allow_unsupported_version: false,
        compliance_scheduled_at: 0,
      },
    },
  ],
  [
    "Clear firmware compliance version",
    "DELETE",
    "/firmware/v1/upgrade/compliance_version?group={{groupName}}&device_type=IAP",
  ],
];

const group = "/configuration/v1/groups/{{groupName}}";

const groups: Row[] = [
  [
    "Get all groups",
    "GET",
    "/configuration/v2/groups?limit=20&offset=0",
    { description: "Configuration groups (name → {{groupName}})." },
  ],
  [
    "Create group",
    "POST",
    "/configuration/v3/groups",
    {
      body: {
        group: "{{groupName}}",
        group_attributes: {
          template_info: { Wired: false, Wireless: false },
          group_properties: { AllowedDevTypes: ["AccessPoints", "Switches"], Architecture: "Instant" },
        },
      },
    },
  ],
  [
    "Clone group",
    "POST",
    "/configuration/v2/groups/clone",
    { body: { group: "{{newGroupName}}", clone_group: "{{groupName}}" } },
  ],
  [
    "Update group properties",
    "PATCH",
    "/configuration/v2/groups/{{groupName}}/properties",
    { body: { group_properties: { AllowedDevTypes: ["AccessPoints", "Switches", "Gateways"] } } },
  ],
  ["Delete group", "DELETE", group],
  [
    "Set group config mode",
    "POST",
    "/configuration/v1/mode/group",
    { body: { groups: ["{{groupName}}"], config_mode: "MANAGE" } },
  ],
  [
    "Commit group configurations",
    "POST",
    "/caasapi/v1/exec/cmd?cid={{customer_id}}&group_name={{groupName}}",
    {
      body: { cli_cmds: ["netdestination lab-servers", "host 192.0.2.10", "!"] },
      description: "Applies the CLI lines of the body to the group's gateway configuration and commits them.",
    },
  ],
  [
    "Create group config backup",
    "POST",
    `${group}/snapshot/create`,
    { body: { backup_name: "before-change", do_not_delete: true } },
  ],
  [
    "Restore group config backup",
    "POST",
    `${group}/snapshot/{{snapshotName}}/restore`,
    { body: { device_type: ["IAP", "ArubaSwitch", "CX", "MobilityController"] } },
  ],
];

// Central takes a template as the file field "template" of a multipart form.
const boundary = "template-boundary";
const templateForm = [
  `--${boundary}`,
  'Content-Disposition: form-data; name="template"; filename="template.txt"',
  "Content-Type: text/plain",
  "",
  "hostname %_sys_hostname%",
  "vlan 10",
  "   name users",
  `--${boundary}--`,
  "",
].join("\r\n");
const templateHeaders = [{ key: "Content-Type", value: `multipart/form-data; boundary=${boundary}` }];

const templates: Row[] = [
  [
    "Create template",
    "POST",
    `${group}/templates?name={{templateName}}&device_type=CX&version=ALL&model=ALL`,
    {
      body: templateForm,
      headers: templateHeaders,
      description: "A configuration template for the group's devices; %name% marks a device variable.",
    },
  ],
  [
    "Update template",
    "PATCH",
    `${group}/templates?name={{templateName}}&device_type=CX&version=ALL&model=ALL`,
    { body: templateForm, headers: templateHeaders },
  ],
  ["Delete template", "DELETE", `${group}/templates/{{templateName}}`],
  [
    "Create device template variables",
    "POST",
    "/configuration/v1/devices/{{serial}}/template_variables",
    {
      body: {
        total: 3,
        variables: { _sys_serial: "{{serial}}", _sys_lan_mac: "{{deviceMac}}", _sys_hostname: "branch-sw-01" },
      },
    },
  ],
  [
    "Update device template variables",
    "PATCH",
    "/configuration/v1/devices/{{serial}}/template_variables",
    { body: { variables: { _sys_hostname: "branch-sw-02" } } },
  ],
  ["Delete device template variables", "DELETE", "/configuration/v1/devices/{{serial}}/template_variables"],
];

const portal = {
  name: "Lobby guests",
  auth_type: "anonymous",
  simple_redirect_url: "",
  is_shared: false,
  capture_url: "",
  expire_session_time: 60,
};
const visitor = {
  name: "Guest visitor",
  user: { email: "guest@example.com" },
  is_enabled: true,
  valid_till_days: 1,
  notify: false,
};

const guest: Row[] = [
  ["Get all portals", "GET", "/guest/v1/portals", { description: "Guest portals (id → {{portalId}})." }],
  ["Create guest portal", "POST", "/guest/v1/portals", { body: portal }],
  ["Update guest portal", "PUT", "/guest/v1/portals/{{portalId}}", { body: portal }],
  ["Delete guest portal", "DELETE", "/guest/v1/portals/{{portalId}}"],
  ["Create guest visitor", "POST", "/guest/v1/portals/{{portalId}}/visitors", { body: visitor }],
  ["Update guest visitor", "PUT", "/guest/v1/portals/{{portalId}}/visitors/{{visitorId}}", { body: visitor }],
  ["Delete guest visitor", "DELETE", "/guest/v1/portals/{{portalId}}/visitors/{{visitorId}}"],
];

export const arubaCollection = buildCollection({
  id: "aruba",
  name: "HPE Aruba Networking Central (Classic)",
  vendor: "aruba",
  rootName: "HPE Aruba Networking Central (Classic)",
  idPrefix: "aruba",
  sharedHeaders: () => [{ key: "Authorization", value: "Bearer {{arubaToken}}" }],
  folders: [
    { name: "Log in first", rows: login },
    { name: "Sites, networks & WLANs", rows: sites },
    { name: "Clients", rows: clients },
    { name: "Access points & RF", rows: aps },
    { name: "Switches", rows: switches },
    { name: "Gateways, WAN & tunnels", rows: gateways },
    { name: "Applications & traffic (AppRF)", rows: apprf },
    { name: "Rogues & WIDS (RAPIDS)", rows: rapids },
    { name: "Alerts & events", rows: alerts },
    { name: "Firmware", rows: firmware },
    { name: "Groups & configuration", rows: groups },
    { name: "Templates", rows: templates },
    { name: "Guest access", rows: guest },
  ],
});
