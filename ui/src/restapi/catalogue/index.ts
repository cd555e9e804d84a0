// The built-in request catalogue: one read-only collection per vendor (two
// for UniFi, by API surface), compiled into the page.
import type { ApiEndpointKind } from "../../api";
import type { ApiCollection } from "../../stores/apiCollections";
import { aciCollection } from "./aci";
import { apstraCollection } from "./apstra";
import { arubaCollection } from "./aruba";
import { fortianalyzerCollection } from "./fortianalyzer";
import { fortimanagerCollection } from "./fortimanager";
import { merakiCollection } from "./meraki";
import { netboxCollection } from "./netbox";
import { sdwanCollection } from "./sdwan";
import { unifiCloudCollection, unifiNetworkCollection } from "./unifi";

export const BUILTIN_API_COLLECTIONS: readonly ApiCollection[] = [
  unifiCloudCollection,
  unifiNetworkCollection,
  merakiCollection,
  apstraCollection,
  arubaCollection,
  aciCollection,
  sdwanCollection,
  fortimanagerCollection,
  fortianalyzerCollection,
  netboxCollection,
];

const byId = (id: string) => BUILTIN_API_COLLECTIONS.find((c) => c.id === id) ?? null;

/** The collection for a controller's vendor and API surface; none for generic and unknown vendors. */
export function builtinCollectionFor(vendor: string, kind: ApiEndpointKind): ApiCollection | null {
  if (vendor === "unifi") return byId(kind === "site_manager" ? "unifi-cloud" : "unifi-network");
  if (vendor === "generic") return null;
  return BUILTIN_API_COLLECTIONS.find((c) => c.vendor === vendor) ?? null;
}
