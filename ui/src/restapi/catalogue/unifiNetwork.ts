// The UniFi Network integration API, as folders under a path prefix: the
// controller's own integration base ("") or the cloud connector's.
import type { FolderSpec, Row } from "./build";

export function unifiNetworkFolders(prefix: string): FolderSpec[] {
  const p = (path: string) => `${prefix}${path}`;
  const site = (path: string) => p(`sites/{{siteId}}/${path}`);
  const crud = (
    title: string,
    plural: string,
    path: string,
    idVar: string,
    body: Record<string, unknown>,
  ): Record<string, Row> => ({
    list: [`List ${plural}`, "GET", site(path)],
    create: [`Create ${title}`, "POST", site(path), { body }],
    remove: [`Delete ${title}`, "DELETE", site(`${path}/{{${idVar}}}`)],
    get: [`Get ${title}`, "GET", site(`${path}/{{${idVar}}}`)],
    update: [`Update ${title}`, "PUT", site(`${path}/{{${idVar}}}`), { body }],
  });
  const network = { name: "Guest", management: "GATEWAY", vlanId: 30, enabled: true };
  const wifi = {
    name: "Guest WiFi",
    type: "STANDARD",
    enabled: true,
    network: { type: "NATIVE" },
    securityConfiguration: { type: "OPEN" },
  };
  const policy = {
    name: "Block IoT to LAN",
    enabled: true,
    action: { type: "BLOCK" },
    source: { zoneId: "{{zoneId}}" },
    destination: { zoneId: "{{zoneId}}" },
  };
  const zone = { name: "IoT", networkIds: ["{{networkId}}"] };
  const acl = { type: "IPV4", name: "Block guest", enabled: true, action: "BLOCK" };
  const dns = { type: "A_RECORD", domain: "printer.lan", ipv4Address: "192.168.1.50", enabled: true };
  const tml = { type: "PORTS", name: "Web ports", items: [{ type: "PORT_NUMBER", value: 443 }] };
  const dnsRows = crud("DNS Policy", "DNS Policies", "dns/policies", "dnsPolicyId", dns);
  const tmlRows = crud(
    "Traffic Matching List",
    "Traffic Matching Lists",
    "traffic-matching-lists",
    "trafficMatchingListId",
    tml,
  );
  const wifiRows = crud("Wifi Broadcast", "Wifi Broadcasts", "wifi/broadcasts", "wifiBroadcastId", wifi);
  return [
    { name: "Application Info", rows: [["Get Application Info", "GET", p("info")]] },
    {
      name: "Sites",
      rows: [["List Local Sites", "GET", p("sites"), { description: "Sites of this application (id → {{siteId}})." }]],
    },
    {
      name: "UniFi Devices",
      rows: [
        ["List Devices Pending Adoption", "GET", p("pending-devices")],
        [
          "List Adopted Devices",
          "GET",
          site("devices"),
          { description: "Adopted devices of the site (id → {{deviceId}})." },
        ],
        [
          "Adopt Devices",
          "POST",
          site("devices"),
          { body: { macAddress: "{{macAddress}}", ignoreDeviceLimit: false } },
        ],
        ["Remove (Unadopt) Device", "DELETE", site("devices/{{deviceId}}")],
        ["Get Adopted Device Details", "GET", site("devices/{{deviceId}}")],
        [
          "Execute Adopted Device Action",
          "POST",
          site("devices/{{deviceId}}/actions"),
          { body: { action: "RESTART" } },
        ],
        [
          "Execute Port Action",
          "POST",
          site("devices/{{deviceId}}/interfaces/ports/{{portIdx}}/actions"),
          { body: { action: "POWER_CYCLE" } },
        ],
        ["Get Latest Adopted Device Statistics", "GET", site("devices/{{deviceId}}/statistics/latest")],
      ],
    },
    {
      name: "Clients",
      rows: [
        ["List Connected Clients", "GET", site("clients"), { description: "Connected clients (id → {{clientId}})." }],
        ["Get Connected Client Details", "GET", site("clients/{{clientId}}")],
        [
          "Execute Client Action",
          "POST",
          site("clients/{{clientId}}/actions"),
          { body: { action: "AUTHORIZE_GUEST_ACCESS" } },
        ],
      ],
    },
    {
      name: "Networks",
      rows: [
        ["List Networks", "GET", site("networks"), { description: "Networks of the site (id → {{networkId}})." }],
        ["Create Network", "POST", site("networks"), { body: network }],
        ["Delete Network", "DELETE", site("networks/{{networkId}}")],
        ["Get Network Details", "GET", site("networks/{{networkId}}")],
        ["Update Network", "PUT", site("networks/{{networkId}}"), { body: network }],
        ["Get Network References", "GET", site("networks/{{networkId}}/references")],
      ],
    },
    {
      name: "WiFi Broadcasts",
      rows: [
        wifiRows.list!,
        wifiRows.create!,
        wifiRows.remove!,
        ["Get Wifi Broadcast Details", "GET", site("wifi/broadcasts/{{wifiBroadcastId}}")],
        wifiRows.update!,
      ],
    },
    {
      name: "Hotspot",
      rows: [
        ["Delete Vouchers", "DELETE", site("hotspot/vouchers?filter=expired.eq(true)")],
        ["List Vouchers", "GET", site("hotspot/vouchers"), { description: "Hotspot vouchers (id → {{voucherId}})." }],
        [
          "Generate Vouchers",
          "POST",
          site("hotspot/vouchers"),
          { body: { count: 1, name: "Guest", timeLimitMinutes: 1440 } },
        ],
        ["Delete Voucher", "DELETE", site("hotspot/vouchers/{{voucherId}}")],
        ["Get Voucher Details", "GET", site("hotspot/vouchers/{{voucherId}}")],
      ],
    },
    {
      name: "Firewall",
      rows: [
        ["List Firewall Policies", "GET", site("firewall/policies")],
        ["Create Firewall Policy", "POST", site("firewall/policies"), { body: policy }],
        [
          "Get User-Defined Firewall Policy Ordering",
          "GET",
          site("firewall/policies/ordering?sourceFirewallZoneId={{zoneId}}&destinationFirewallZoneId={{zoneId}}"),
        ],
        [
          "Reorder User-Defined Firewall Policies",
          "PUT",
          site("firewall/policies/ordering?sourceFirewallZoneId={{zoneId}}&destinationFirewallZoneId={{zoneId}}"),
          {
            body: {
              orderedFirewallPolicyIds: { beforeSystemDefined: ["{{firewallPolicyId}}"], afterSystemDefined: [] },
            },
          },
        ],
        ["Delete Firewall Policy", "DELETE", site("firewall/policies/{{firewallPolicyId}}")],
        ["Get Firewall Policy", "GET", site("firewall/policies/{{firewallPolicyId}}")],
        [
          "Patch Firewall Policy",
          "PATCH",
          site("firewall/policies/{{firewallPolicyId}}"),
          { body: { enabled: false } },
        ],
        ["Update Firewall Policy", "PUT", site("firewall/policies/{{firewallPolicyId}}"), { body: policy }],
        ["List Firewall Zones", "GET", site("firewall/zones")],
        ["Create Custom Firewall Zone", "POST", site("firewall/zones"), { body: zone }],
        ["Delete Custom Firewall Zone", "DELETE", site("firewall/zones/{{zoneId}}")],
        ["Get Firewall Zone", "GET", site("firewall/zones/{{zoneId}}")],
        ["Update Firewall Zone", "PUT", site("firewall/zones/{{zoneId}}"), { body: zone }],
      ],
    },
    {
      name: "Access Control (ACL Rules)",
      rows: [
        ["List ACL Rules", "GET", site("acl-rules")],
        ["Create ACL Rule", "POST", site("acl-rules"), { body: acl }],
        ["Get User-Defined ACL Rule Ordering", "GET", site("acl-rules/ordering")],
        [
          "Reorder User-Defined ACL Rules",
          "PUT",
          site("acl-rules/ordering"),
          { body: { orderedAclRuleIds: ["{{aclRuleId}}"] } },
        ],
        ["Delete ACL Rule", "DELETE", site("acl-rules/{{aclRuleId}}")],
        ["Get ACL Rule", "GET", site("acl-rules/{{aclRuleId}}")],
        ["Update ACL Rule", "PUT", site("acl-rules/{{aclRuleId}}"), { body: acl }],
      ],
    },
    {
      name: "Switching",
      rows: [
        ["List LAGs", "GET", site("switching/lags")],
        ["Get LAG Details", "GET", site("switching/lags/{{lagId}}")],
        ["List MC-LAG Domains", "GET", site("switching/mc-lag-domains")],
        ["Get MC-LAG Domain", "GET", site("switching/mc-lag-domains/{{mcLagDomainId}}")],
        ["List Switch Stacks", "GET", site("switching/switch-stacks")],
        ["Get Switch Stack", "GET", site("switching/switch-stacks/{{switchStackId}}")],
      ],
    },
    { name: "DNS Policies", rows: [dnsRows.list!, dnsRows.create!, dnsRows.remove!, dnsRows.get!, dnsRows.update!] },
    {
      name: "Traffic Matching Lists",
      rows: [tmlRows.list!, tmlRows.create!, tmlRows.remove!, tmlRows.get!, tmlRows.update!],
    },
    {
      name: "Supporting Resources",
      rows: [
        ["List Countries", "GET", p("countries")],
        ["List DPI Applications", "GET", p("dpi/applications")],
        ["List DPI Application Categories", "GET", p("dpi/categories")],
        ["List Device Tags", "GET", site("device-tags")],
        ["List Radius Profiles", "GET", site("radius/profiles")],
        ["List VPN Servers", "GET", site("vpn/servers")],
        ["List Site-To-Site VPN Tunnels", "GET", site("vpn/site-to-site-tunnels")],
        ["List WAN Interfaces", "GET", site("wans")],
      ],
    },
  ];
}
