// Juniper Apstra REST API: a token from /api/aaa/login travels as AuthToken.
import { buildCollection, type Row } from "./build";

const bp = "/api/blueprints/{{blueprintId}}";
const write = (label: string) => ({ body: { label } });

const login: Row[] = [
  [
    "Log in",
    "POST",
    "/api/aaa/login",
    {
      body: { username: "{{username}}", password: "{{password}}" },
      capture: [{ from: "body", key: "token", into: "apstraToken" }],
      description: "Logs in with the stored credential; the token becomes {{apstraToken}} for every other request.",
      noSharedHeaders: true,
    },
  ],
];

const blueprints: Row[] = [
  ["List blueprints", "GET", "/api/blueprints", { description: "Every blueprint (id → {{blueprintId}})." }],
  ["Blueprint details", "GET", bp],
  ["Fabric nodes", "GET", `${bp}/nodes`, { description: "Graph nodes of the blueprint (id → {{nodeId}})." }],
  ["Fabric node", "GET", `${bp}/nodes/{{nodeId}}`],
  ["Blueprint validation errors", "GET", `${bp}/errors`],
  ["Blueprint lock status", "GET", `${bp}/lock-status`],
  ["Blueprint revisions", "GET", `${bp}/revisions`],
  [
    "Create blueprint",
    "POST",
    "/api/blueprints",
    {
      body: {
        label: "new-blueprint",
        design: "two_stage_l3clos",
        init_type: "template_reference",
        template_id: "{{templateId}}",
      },
    },
  ],
  ["Update blueprint", "PATCH", bp, write("renamed-blueprint")],
  ["Delete blueprint", "DELETE", bp],
  ["Create fabric node", "POST", `${bp}/nodes`, { body: { type: "system", label: "new-node" } }],
  ["Update fabric node", "PATCH", `${bp}/nodes/{{nodeId}}`, write("renamed-node")],
  ["Delete fabric node", "DELETE", `${bp}/nodes/{{nodeId}}`],
];

const systems: Row[] = [
  ["Managed systems", "GET", "/api/systems", { description: "Devices known to the server (id → {{systemId}})." }],
  ["System details", "GET", "/api/systems/{{systemId}}"],
  ["System resource utilization", "GET", "/api/systems/{{systemId}}/services/resource_util/data"],
  ["System deployment status", "GET", `${bp}/nodes/{{nodeId}}/deploy-status`],
  ["Systems in blueprint", "GET", `${bp}/experience/web/system-info`],
  ["System agents", "GET", "/api/system-agents", { description: "Device agents (id → {{agentId}})." }],
  ["System agent", "GET", "/api/system-agents/{{agentId}}"],
  ["Agent job history", "GET", "/api/system-agents/{{agentId}}/job-history"],
  ["Agent last job log", "GET", "/api/system-agents/{{agentId}}/job-history/last-job-log"],
  ["Agent job log", "GET", "/api/system-agents/{{agentId}}/job-history/{{jobId}}/log"],
  [
    "Device OS images",
    "GET",
    "/api/device-os/images",
    { description: "Uploaded device OS images (id → {{imageId}})." },
  ],
  ["Device OS image", "GET", "/api/device-os/images/{{imageId}}"],
  ["Supported platforms", "GET", "/api/device-os/supported-platforms"],
  ["Device OS disk usage", "GET", "/api/device-os/disk-usage"],
  ["ZTP device statuses", "GET", "/api/ztp/device"],
  ["ZTP device status", "GET", "/api/ztp/device/{{ztpDeviceId}}"],
  ["ZTP device logs", "GET", "/api/ztp/device/{{ztpDeviceId}}/logs"],
  ["ZTP services", "GET", "/api/ztp/service"],
  ["ZTP service status", "GET", "/api/ztp/service/{{ztpServiceId}}"],
  ["Virtual infra managers", "GET", "/api/virtual-infra-managers"],
  ["Virtual infra manager", "GET", "/api/virtual-infra-managers/{{infraManagerId}}"],
  ["vCenters", "GET", "/api/virtual-infra/vcenter"],
  ["vCenter", "GET", "/api/virtual-infra/vcenter/{{vcenterId}}"],
  [
    "Create system",
    "POST",
    "/api/systems",
    { body: { device_key: "{{serial}}", user_config: { admin_state: "normal" } } },
  ],
  ["Update system", "PATCH", "/api/systems/{{systemId}}", { body: { user_config: { admin_state: "normal" } } }],
  ["Delete system", "DELETE", "/api/systems/{{systemId}}"],
  [
    "Create system agent",
    "POST",
    "/api/system-agents",
    { body: { management_ip: "192.0.2.10", agent_type: "offbox", operation_mode: "full_control" } },
  ],
  ["Update system agent", "PATCH", "/api/system-agents/{{agentId}}", { body: { operation_mode: "full_control" } }],
  ["Delete system agent", "DELETE", "/api/system-agents/{{agentId}}"],
  ["Upgrade device OS", "POST", "/api/system-agents/{{agentId}}/upgrade", { body: { image_id: "{{imageId}}" } }],
  [
    "Create virtual infra manager",
    "POST",
    "/api/virtual-infra-managers",
    { body: { virtual_infra_type: "vcenter", management_ip: "192.0.2.20" } },
  ],
  ["Delete virtual infra manager", "DELETE", "/api/virtual-infra-managers/{{infraManagerId}}"],
];

const interfaces: Row[] = [
  ["Interface counters", "GET", `${bp}/nodes/{{nodeId}}/interface-counters`],
  ["Transceiver counters", "GET", `${bp}/nodes/{{nodeId}}/transceivers`],
  ["Fabric relationships", "GET", `${bp}/relationships`],
  ["Fabric relationship", "GET", `${bp}/relationships/{{relationshipId}}`],
  ["Port aliases", "GET", `${bp}/port-aliases`],
  ["Port alias", "GET", `${bp}/port-aliases/{{aliasId}}`],
  [
    "Create port alias",
    "POST",
    `${bp}/port-aliases`,
    { body: { system_id: "{{nodeId}}", interface: "xe-0/0/1", alias: "uplink-1" } },
  ],
  ["Update port alias", "PATCH", `${bp}/port-aliases/{{aliasId}}`, { body: { alias: "uplink-1" } }],
  ["Delete port alias", "DELETE", `${bp}/port-aliases/{{aliasId}}`],
];

const anomalies: Row[] = [
  ["All anomalies", "GET", "/api/anomalies"],
  ["Blueprint anomalies", "GET", `${bp}/anomalies`],
  ["Anomalies per node", "GET", `${bp}/anomalies_nodes_count`],
  ["Anomalies per role", "GET", `${bp}/anomalies_roles_count`],
  ["Device anomalies", "GET", "/api/systems/{{systemId}}/anomalies"],
  ["Anomalous IBA stages", "GET", `${bp}/iba/anomalous-stages`],
  ["IBA probes", "GET", `${bp}/probes`],
  ["IBA probe", "GET", `${bp}/probes/{{probeId}}`],
  ["IBA probe messages", "GET", `${bp}/probes/{{probeId}}/messages`],
  ["Predefined IBA probes", "GET", `${bp}/iba/predefined-probes`],
  ["IBA dashboards", "GET", `${bp}/iba/dashboards`],
  ["IBA widgets", "GET", `${bp}/iba/widgets`],
  ["Anomaly heatmap", "GET", `${bp}/anomaly-heatmap`],
  ["Telemetry processors", "GET", "/api/telemetry/processors"],
  ["Telemetry services", "GET", "/api/telemetry/services"],
  ["Telemetry service", "GET", "/api/telemetry/services/{{serviceName}}"],
  ["System telemetry services", "GET", "/api/systems/{{systemId}}/services"],
  ["System telemetry service", "GET", "/api/systems/{{systemId}}/services/{{serviceName}}"],
  ["System telemetry service data", "GET", "/api/systems/{{systemId}}/services/{{serviceName}}/data"],
  ["Streaming telemetry stats", "GET", "/api/streaming-config/stats"],
  ["Streaming endpoint stats", "GET", "/api/streaming-config/{{streamingConfigId}}/stats"],
  ["Cluster nodes", "GET", "/api/cluster/nodes"],
  ["Cluster node status", "GET", "/api/cluster/nodes/{{clusterNodeId}}"],
  ["Cluster node errors", "GET", "/api/cluster/nodes/{{clusterNodeId}}/errors"],
  ["Server operation mode", "GET", "/api/aos/operation"],
  ["Recent events", "GET", "/api/event-log"],
  ["Recent alert events", "GET", "/api/event-log?type=alert"],
  ["Audit events", "GET", "/api/audit/events"],
];

const config: Row[] = [
  ["Get all config templates", "GET", "/api/design/configlets"],
  ["Deploy status", "GET", `${bp}/deploy`],
  ["Configuration deployment status", "GET", `${bp}/nodes/{{nodeId}}/config-incremental`],
  ["Staged vs deployed diff", "GET", `${bp}/diff`],
  ["Diff computation status", "GET", `${bp}/diff-status`],
  ["Config preview summary", "GET", `${bp}/nodes/{{nodeId}}/config-rendering`],
  ["Snapshots", "GET", `${bp}/revisions?snapshots=true`],
  ["Snapshot", "GET", `${bp}/revisions/{{revisionId}}`],
  ["Server version", "GET", "/api/version"],
  ["API version", "GET", "/api/versions/api"],
  ["Build version", "GET", "/api/versions/build"],
  ["Supported features", "GET", "/api/features"],
  [
    "Deploy blueprint",
    "PUT",
    `${bp}/deploy`,
    { body: { version: "{{stagedVersion}}", description: "deployed from Velmora" } },
  ],
  ["Create config template", "POST", "/api/design/configlets", { body: { display_name: "ntp", generators: [] } }],
  [
    "Update config template",
    "PUT",
    "/api/design/configlets/{{configletId}}",
    { body: { display_name: "ntp", generators: [] } },
  ],
  ["Delete config template", "DELETE", "/api/design/configlets/{{configletId}}"],
];

const tasks: Row[] = [
  ["Blueprint tasks", "GET", `${bp}/tasks`],
  ["Blueprint task", "GET", `${bp}/tasks/{{taskId}}`],
  ["Agents with pending jobs", "GET", "/api/system-agents?job_state=pending"],
  ["Agents with active jobs", "GET", "/api/system-agents?job_state=in_progress"],
];

const pool = (title: string, path: string, idVar: string): Row[] => [
  [`${title} pools`, "GET", `/api/resources/${path}`],
  [`${title} pool`, "GET", `/api/resources/${path}/{{${idVar}}}`],
];
const poolWrites = (title: string, path: string, idVar: string, body: Record<string, unknown>): Row[] => [
  [`Create ${title} pool`, "POST", `/api/resources/${path}`, { body }],
  [`Update ${title} pool`, "PUT", `/api/resources/${path}/{{${idVar}}}`, { body }],
  [`Delete ${title} pool`, "DELETE", `/api/resources/${path}/{{${idVar}}}`],
];
const asn = { display_name: "asn-pool", ranges: [{ first: 64512, last: 64999 }] };
const ipv4 = { display_name: "ipv4-pool", subnets: [{ network: "10.0.0.0/16" }] };
const ipv6 = { display_name: "ipv6-pool", subnets: [{ network: "fd00::/48" }] };
const vlan = { display_name: "vlan-pool", ranges: [{ first: 100, last: 199 }] };
const vni = { display_name: "vni-pool", ranges: [{ first: 10000, last: 19999 }] };

const resources: Row[] = [
  ...pool("ASN", "asn-pools", "asnPoolId"),
  ...pool("IPv4", "ip-pools", "ipPoolId"),
  ...pool("IPv6", "ipv6-pools", "ipv6PoolId"),
  ...pool("VLAN", "vlan-pools", "vlanPoolId"),
  ...pool("VNI", "vni-pools", "vniPoolId"),
  ...pool("Integer", "integer-pools", "integerPoolId"),
  ...pool("Device", "device-pools", "devicePoolId"),
  ...poolWrites("ASN", "asn-pools", "asnPoolId", asn),
  ...poolWrites("IPv4", "ip-pools", "ipPoolId", ipv4),
  ...poolWrites("IPv6", "ipv6-pools", "ipv6PoolId", ipv6),
  ...poolWrites("VLAN", "vlan-pools", "vlanPoolId", vlan),
  ...poolWrites("VNI", "vni-pools", "vniPoolId", vni),
];

export const apstraCollection = buildCollection({
  id: "apstra",
  name: "Juniper Apstra",
  vendor: "apstra",
  rootName: "Apstra",
  idPrefix: "apstra",
  sharedHeaders: () => [{ key: "AuthToken", value: "{{apstraToken}}" }],
  folders: [
    { name: "Log in first", rows: login },
    { name: "Blueprints & fabric", rows: blueprints },
    { name: "Systems & devices", rows: systems },
    { name: "Interfaces & cabling", rows: interfaces },
    { name: "Anomalies & health", rows: anomalies },
    { name: "Config & deployment", rows: config },
    { name: "Tasks & jobs", rows: tasks },
    { name: "Resources & addressing", rows: resources },
  ],
});
