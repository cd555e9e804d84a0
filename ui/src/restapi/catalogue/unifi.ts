// UniFi: the cloud collection (Site Manager, and the Network and Protect
// integration APIs through the cloud connector) and the self-hosted one.
import { buildCollection, json, type FolderSpec, type Row } from "./build";
import { unifiNetworkFolders } from "./unifiNetwork";

const siteManager: Row[] = [
  [
    "List hosts (consoles)",
    "GET",
    "/v1/hosts",
    {
      id: "sm-hosts",
      description:
        "Every UniFi console / network app on the account. A host id is your {{consoleId}} variable for Network/Protect below.",
    },
  ],
  [
    "Get host by ID",
    "GET",
    "/v1/hosts/{{consoleId}}",
    {
      id: "sm-host-by-id",
      description: "One host's metadata + status — reuses the {{consoleId}} variable (a host id).",
    },
  ],
  [
    "List sites",
    "GET",
    "/v1/sites",
    { id: "sm-sites", description: "All sites with health, ISP info + device counts." },
  ],
  ["List devices", "GET", "/v1/devices", { id: "sm-devices", description: "All adopted devices across the account." }],
  [
    "ISP metrics (5-minute)",
    "GET",
    "/ea/isp-metrics/5m",
    { id: "sm-isp-5m", description: "WAN / ISP metrics in 5-minute buckets." },
  ],
  [
    "ISP metrics (hourly)",
    "GET",
    "/ea/isp-metrics/1h",
    { id: "sm-isp-1h", description: "WAN / ISP metrics in 1-hour buckets." },
  ],
  [
    "Filtered ISP query",
    "POST",
    "/ea/isp-metrics/5m/query",
    {
      id: "sm-isp-query",
      body: json({ sites: [], interval: "5m" }),
      headers: [{ key: "Content-Type", value: "application/json" }],
      description: "Filtered ISP metrics — reads, with a JSON filter body.",
    },
  ],
  [
    "List SD-WAN configs",
    "GET",
    "/v1/sdwan-configs",
    { id: "sm-sdwan-list", description: "All SD-WAN configurations." },
  ],
  [
    "SD-WAN status",
    "GET",
    "/v1/sdwan-configs/{{sdwanConfigId}}/status",
    {
      id: "sm-sdwan-status",
      description: "Deployment status for a config — set {{sdwanConfigId}} from List SD-WAN configs.",
    },
  ],
];

function protectFolders(prefix: string): FolderSpec[] {
  const p = (path: string) => `${prefix}${path}`;
  /** The get-one, patch and get-all trio of a device type. */
  const device = (title: string, plural: string, path: string, idVar: string, body: Record<string, unknown>): Row[] => [
    [`Get ${title} details`, "GET", p(`${path}/{{${idVar}}}`)],
    [`Patch ${title} settings`, "PATCH", p(`${path}/{{${idVar}}}`), { body }],
    [`Get all ${plural}`, "GET", p(path)],
  ];
  const named = { name: "Front door" };
  return [
    { name: "Information about application", rows: [["Get application information", "GET", p("meta/info")]] },
    {
      name: "Viewer information & management",
      rows: [
        ["Get viewer details", "GET", p("viewers/{{viewerId}}")],
        ["Patch viewer settings", "PATCH", p("viewers/{{viewerId}}"), { body: { liveview: "{{liveviewId}}" } }],
        ["Get all viewers", "GET", p("viewers")],
      ],
    },
    {
      name: "Live view management",
      rows: [
        ["Get live view details", "GET", p("liveviews/{{liveviewId}}")],
        ["Patch live view configuration", "PATCH", p("liveviews/{{liveviewId}}"), { body: { name: "Lobby" } }],
        ["Get all live views", "GET", p("liveviews")],
        [
          "Create live view",
          "POST",
          p("liveviews"),
          { body: { name: "Lobby", isDefault: false, layout: 4, slots: [] } },
        ],
      ],
    },
    {
      name: "WebSocket updates",
      rows: [
        ["Get update messages about devices", "GET", p("subscribe/devices")],
        ["Get Protect event messages", "GET", p("subscribe/events")],
      ],
    },
    {
      name: "Camera PTZ control & management",
      rows: [
        ["Start a camera PTZ patrol", "POST", p("cameras/{{cameraId}}/ptz/patrol/start/{{slot}}")],
        ["Stop active camera PTZ patrol", "POST", p("cameras/{{cameraId}}/ptz/patrol/stop")],
        ["Move PTZ camera to preset", "POST", p("cameras/{{cameraId}}/ptz/goto/{{slot}}")],
      ],
    },
    {
      name: "Alarm manager integration",
      rows: [["Send a webhook to the alarm manager", "POST", p("alarm-manager/webhook/{{alarmTriggerId}}")]],
    },
    {
      name: "Arm profile management",
      rows: [
        ["Get all arm profiles", "GET", p("alarm-manager/arm-profiles")],
        ["Create arm profile", "POST", p("alarm-manager/arm-profiles"), { body: { name: "Night" } }],
        [
          "Set current arm profile",
          "PUT",
          p("alarm-manager/arm-profiles/current"),
          { body: { id: "{{armProfileId}}" } },
        ],
        ["Update arm profile", "PATCH", p("alarm-manager/arm-profiles/{{armProfileId}}"), { body: { name: "Night" } }],
        ["Delete arm profile", "DELETE", p("alarm-manager/arm-profiles/{{armProfileId}}")],
        ["Enable arm alarm", "POST", p("alarm-manager/arm/enable")],
        ["Disable arm alarm", "POST", p("alarm-manager/arm/disable")],
      ],
    },
    {
      name: "Light information & management",
      rows: device("light", "lights", "lights", "lightId", { lightModeSettings: { mode: "motion" } }),
    },
    {
      name: "Camera information & management",
      rows: [
        ...device("camera", "cameras", "cameras", "cameraId", named),
        [
          "Create RTSPS streams for camera",
          "POST",
          p("cameras/{{cameraId}}/rtsps-stream"),
          { body: { qualities: ["high"] } },
        ],
        ["Delete camera RTSPS stream", "DELETE", p("cameras/{{cameraId}}/rtsps-stream?qualities=high")],
        ["Get RTSPS streams for camera", "GET", p("cameras/{{cameraId}}/rtsps-stream")],
        ["Get camera snapshot", "GET", p("cameras/{{cameraId}}/snapshot")],
        ["Permanently disable camera microphone", "POST", p("cameras/{{cameraId}}/disable-mic-permanently")],
        ["Create talkback session for camera", "POST", p("cameras/{{cameraId}}/talkback-session")],
      ],
    },
    { name: "Sensor information & management", rows: device("sensor", "sensors", "sensors", "sensorId", named) },
    {
      name: "Siren information & management",
      rows: [
        ...device("siren", "sirens", "sirens", "sirenId", named),
        ["Play siren", "POST", p("sirens/{{sirenId}}/play")],
        ["Stop siren", "POST", p("sirens/{{sirenId}}/stop")],
        ["Test siren sound", "POST", p("sirens/{{sirenId}}/test")],
      ],
    },
    { name: "Fob information & management", rows: device("fob", "fobs", "fobs", "fobId", named) },
    {
      name: "Relay information & management",
      rows: [
        ...device("relay", "relays", "relays", "relayId", named),
        ["Activate relay output", "POST", p("relays/{{relayId}}/activate")],
      ],
    },
    {
      name: "Speaker information & management",
      rows: [
        ...device("speaker", "speakers", "speakers", "speakerId", named),
        ["Test speaker sound", "POST", p("speakers/{{speakerId}}/test")],
      ],
    },
    { name: "Bridge information & management", rows: device("bridge", "bridges", "bridges", "bridgeId", named) },
    {
      name: "Link station information & management",
      rows: device("link station", "link stations", "linkstations", "linkStationId", named),
    },
    {
      name: "Alarm hub information & management",
      rows: [
        ...device("alarm hub", "alarm hubs", "alarm-hubs", "alarmHubId", named),
        ["Trigger alarm hub output", "POST", p("alarm-hubs/{{alarmHubId}}/trigger")],
      ],
    },
    { name: "NVR information & management", rows: [["Get NVR details", "GET", p("nvrs")]] },
    {
      name: "Device asset file management",
      rows: [
        ["Upload device asset file", "POST", p("files/{{fileType}}")],
        ["Get device asset files", "GET", p("files/{{fileType}}")],
      ],
    },
    { name: "Chime information & management", rows: device("chime", "chimes", "chimes", "chimeId", named) },
    {
      name: "Protect User information",
      rows: [
        ["Get user details", "GET", p("users/{{userId}}")],
        ["Get all users", "GET", p("users")],
      ],
    },
    {
      name: "UniFi Identity User information",
      rows: [
        ["Get identity user details", "GET", p("identity-users/{{identityUserId}}")],
        ["Get all identity users", "GET", p("identity-users")],
      ],
    },
  ];
}

const connector = "/v1/connector/consoles/{{consoleId}}/proxy";

export const unifiCloudCollection = buildCollection({
  id: "unifi-cloud",
  name: "UniFi (cloud)",
  vendor: "unifi",
  rootName: "UniFi",
  idPrefix: "unifi-cloud",
  folders: [
    { name: "Site Manager", rows: siteManager },
    { name: "Network (via connector)", folders: unifiNetworkFolders(`${connector}/network/integration/v1/`) },
    { name: "Protect (via connector)", folders: protectFolders(`${connector}/protect/integration/v1/`) },
  ],
});

export const unifiNetworkCollection = buildCollection({
  id: "unifi-network",
  name: "UniFi Network (self-hosted)",
  vendor: "unifi",
  rootName: "UniFi Network",
  idPrefix: "unifi-network",
  folders: unifiNetworkFolders(""),
});
