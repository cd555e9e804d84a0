// FortiAnalyzer JSON-RPC API.
import { buildCollection } from "./build";
import { forti_login, rpc } from "./jsonrpc";

const adom = "/dvmdb/adom/{{adom}}";
const reports = "/report/adom/{{adom}}";

export const fortianalyzerCollection = buildCollection({
  id: "fortianalyzer",
  name: "FortiAnalyzer",
  vendor: "fortianalyzer",
  rootName: "FortiAnalyzer",
  idPrefix: "faz",
  folders: [
    { name: "Log in first", rows: [forti_login] },
    {
      name: "System",
      rows: [
        rpc("System status", "get", "/sys/status"),
        rpc("System interfaces", "get", "/cli/global/system/interface"),
        rpc("Backup to FTP server", "exec", "/sys/backup", {
          data: {
            "backup-type": "ftp",
            server: "{{ftpServer}}",
            user: "{{ftpUser}}",
            password: "{{ftpPassword}}",
            directory: "/",
          },
        }),
      ],
    },
    {
      name: "ADOMs & devices",
      rows: [
        rpc("List ADOMs", "get", "/dvmdb/adom", { fields: ["name", "desc", "state"] }),
        rpc("ADOM info", "get", adom),
        rpc("List devices", "get", `${adom}/device`),
        rpc("Device info", "get", `${adom}/device/{{device}}`),
        rpc("List device groups", "get", `${adom}/group`),
      ],
    },
    {
      name: "Reports & logs",
      rows: [
        rpc("List report layout folders", "get", `${reports}/config/layout-folder`),
        rpc("List report layouts", "get", `${reports}/config/layout`),
        rpc("List report charts", "get", `${reports}/config/chart`),
        rpc("List report datasets", "get", `${reports}/config/dataset`),
        rpc("Fetch log search results", "get", "/logview/adom/{{adom}}/logsearch/{{tid}}", { offset: 0, limit: 100 }),
        rpc("Create report layout folder", "add", `${reports}/config/layout-folder`, {
          data: { "folder-name": "velmora" },
        }),
        rpc("Delete report layout folder", "delete", `${reports}/config/layout-folder/{{folderId}}`),
      ],
    },
  ],
});
