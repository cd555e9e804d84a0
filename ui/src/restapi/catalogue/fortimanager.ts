// FortiManager JSON-RPC API.
import { buildCollection } from "./build";
import { forti_login, rpc } from "./jsonrpc";

const adom = "/dvmdb/adom/{{adom}}";
const pm = "/pm/config/adom/{{adom}}";
const obj = `${pm}/obj/firewall`;
const member = { name: "{{device}}", vdom: "root" };

export const fortimanagerCollection = buildCollection({
  id: "fortimanager",
  name: "FortiManager",
  vendor: "fortimanager",
  rootName: "FortiManager",
  idPrefix: "fmg",
  folders: [
    { name: "Log in first", rows: [forti_login] },
    {
      name: "System & ADOMs",
      rows: [
        rpc("System status", "get", "/sys/status"),
        rpc("System interfaces", "get", "/cli/global/system/interface"),
        rpc("List ADOMs", "get", "/dvmdb/adom", { fields: ["name", "desc", "state"] }),
        rpc("Single ADOM info", "get", adom),
        rpc("Add ADOM", "add", "/dvmdb/adom", { data: { name: "{{newAdom}}", desc: "created from Velmora" } }),
        rpc("Delete ADOM", "delete", "/dvmdb/adom/{{newAdom}}"),
      ],
    },
    {
      name: "Managed devices & groups",
      rows: [
        rpc("List devices", "get", `${adom}/device`, { fields: ["name", "ip", "sn", "os_ver", "conn_status"] }),
        rpc("List unauthorized devices", "get", "/dvmdb/device", { filter: ["mgmt_mode", "==", "unreg"] }),
        rpc("Device info", "get", `${adom}/device/{{device}}`),
        rpc("Get device groups", "get", `${adom}/group`),
        rpc("Register device", "exec", "/dvm/cmd/add/device", {
          data: {
            adom: "{{adom}}",
            device: {
              name: "{{device}}",
              ip: "{{deviceIp}}",
              adm_usr: "{{deviceUser}}",
              adm_pass: "{{devicePassword}}",
            },
            flags: ["create_task", "nonblocking"],
          },
        }),
        rpc("Authorize device", "exec", "/dvm/cmd/add/device", {
          data: {
            adom: "{{adom}}",
            device: { name: "{{device}}", sn: "{{serial}}", mgmt_mode: "fmg" },
            flags: ["create_task"],
          },
        }),
        rpc("Move device to ADOM", "exec", "/dvm/cmd/import/dev-list", {
          data: { adom: "{{adom}}", "import-adom-members": [{ adom: "{{adom}}", dev: "{{device}}", vdom: "root" }] },
        }),
        rpc("Delete device", "exec", "/dvm/cmd/del/device", {
          data: { adom: "{{adom}}", device: "{{device}}", flags: ["create_task"] },
        }),
        rpc("Add device to group", "add", `${adom}/group/{{group}}/object member`, { data: member }),
        rpc("Remove device from group", "delete", `${adom}/group/{{group}}/object member`, { data: member }),
        rpc("Install general configuration to device", "exec", "/securityconsole/install/device", {
          data: { adom: "{{adom}}", scope: [member], flags: ["none"] },
        }),
      ],
    },
    {
      name: "Policy packages & hit counts",
      rows: [
        rpc("Last hitcounts results", "get", "/sys/task/result", { data: { taskid: "{{taskId}}" } }),
        rpc("List policy packages", "get", `${pm}/pkg/adom/{{adom}}`),
        rpc("List firewall policies", "get", `${pm}/pkg/{{package}}/firewall/policy`),
        rpc("Refresh policy hit counts", "exec", "/sys/hitcount", { data: { adom: "{{adom}}", pkg: "{{package}}" } }),
        rpc("Install policy package", "exec", "/securityconsole/install/package", {
          data: { adom: "{{adom}}", pkg: "{{package}}", scope: [member] },
        }),
        rpc("Reinstall policy package", "exec", "/securityconsole/reinstall/package", {
          data: { adom: "{{adom}}", target: [{ pkg: "{{package}}", scope: [member] }] },
        }),
      ],
    },
    {
      name: "Firewall objects",
      rows: [
        rpc("List firewall addresses", "get", `${obj}/address`),
        rpc("List firewall services", "get", `${obj}/service/custom`),
        rpc("List firewall services with OR filter", "get", `${obj}/service/custom`, {
          filter: [["name", "==", "HTTP"], "||", ["name", "==", "HTTPS"]],
        }),
        rpc("List firewall services with AND filter", "get", `${obj}/service/custom`, {
          filter: [["protocol", "==", 5], "&&", ["tcp-portrange", "==", "443"]],
        }),
        rpc("List firewall service groups", "get", `${obj}/service/group`),
        rpc("Create firewall address", "add", `${obj}/address`, {
          data: { name: "velmora-host", subnet: ["192.0.2.10", "255.255.255.255"] },
        }),
        rpc("Delete firewall address", "delete", `${obj}/address/velmora-host`),
        rpc("Create firewall service group", "add", `${obj}/service/group`, {
          data: { name: "velmora-web", member: ["HTTP", "HTTPS"] },
        }),
        rpc("Delete firewall service group", "delete", `${obj}/service/group/velmora-web`),
      ],
    },
    {
      name: "SD-WAN & interfaces",
      rows: [
        rpc("SD-WAN to normalized mapping", "get", `${pm}/obj/dynamic/interface`),
        rpc("List profiles", "get", `${pm}/wanprof`),
        rpc("Profile detail", "get", `${pm}/wanprof/{{profile}}`),
        rpc("Get member interfaces in zone", "get", `${pm}/wanprof/{{profile}}/system/sdwan/members`),
        rpc("Interface mapping", "get", `${pm}/obj/dynamic/interface/{{interface}}/dynamic_mapping`),
        rpc("Device interface mapping", "get", `/pm/config/device/{{device}}/global/system/interface`),
        rpc("Platform interface mapping", "get", `${pm}/obj/fsp/vlan`),
        rpc("Change profile assignment to devices", "add", `${pm}/wanprof/{{profile}}/scope member`, {
          data: [member],
        }),
        rpc("Add member interface to zone", "add", `${pm}/wanprof/{{profile}}/system/sdwan/members`, {
          data: { interface: "{{interface}}", zone: "virtual-wan-link" },
        }),
        rpc("Delete member interface", "delete", `${pm}/wanprof/{{profile}}/system/sdwan/members/{{memberId}}`),
      ],
    },
    {
      name: "Meta fields",
      rows: [
        rpc("Get VDOM meta fields", "get", "/dvmdb/_meta_fields/device/vdom"),
        rpc("Get VDOM meta values", "get", `${adom}/device/{{device}}/vdom/root`, { option: ["get meta"] }),
        rpc("Create VDOM meta field", "add", "/dvmdb/_meta_fields/device/vdom", {
          data: { name: "site_code", importance: 0, length: 32, status: 1 },
        }),
        rpc("Set VDOM meta value", "update", `${adom}/device/{{device}}/vdom/root`, {
          data: { "meta fields": { site_code: "{{siteCode}}" } },
        }),
      ],
    },
    {
      name: "IPSec VPN",
      rows: [
        rpc("List IPSec phase1s", "get", `/pm/config/device/{{device}}/vdom/root/vpn/ipsec/phase1-interface`),
        rpc("List IPSec phase2s", "get", `/pm/config/device/{{device}}/vdom/root/vpn/ipsec/phase2-interface`),
        rpc("Create IPSec phase1", "add", `/pm/config/device/{{device}}/vdom/root/vpn/ipsec/phase1-interface`, {
          data: {
            name: "velmora-p1",
            interface: "wan1",
            "remote-gw": "198.51.100.1",
            psksecret: "{{psk}}",
            proposal: ["aes256-sha256"],
          },
        }),
        rpc(
          "Delete IPSec phase1",
          "delete",
          `/pm/config/device/{{device}}/vdom/root/vpn/ipsec/phase1-interface/velmora-p1`,
        ),
        rpc("Create IPSec phase2", "add", `/pm/config/device/{{device}}/vdom/root/vpn/ipsec/phase2-interface`, {
          data: { name: "velmora-p2", phase1name: "velmora-p1", proposal: ["aes256-sha256"] },
        }),
        rpc(
          "Delete IPSec phase2",
          "delete",
          `/pm/config/device/{{device}}/vdom/root/vpn/ipsec/phase2-interface/velmora-p2`,
        ),
      ],
    },
    {
      name: "Scripts & tasks",
      rows: [
        rpc("List scripts", "get", `${adom}/script`),
        rpc("Last task status", "get", "/task/task/{{taskId}}"),
        rpc("List scripts outputs", "get", `${adom}/script/log/list`),
        rpc("Create script", "add", `${adom}/script`, {
          data: { name: "velmora-show", type: "cli", target: "remote_device", content: "get system status" },
        }),
        rpc("Run script", "exec", `${adom}/script/execute`, {
          data: { adom: "{{adom}}", script: "velmora-show", scope: [member] },
        }),
        rpc("Delete script", "delete", `${adom}/script/velmora-show`),
      ],
    },
  ],
});
