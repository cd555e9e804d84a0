#pragma once

// The records the inventory slice's rows and events name, in the page's types
// (ui/src/api/generated/records.ts, written by records_ts): a record the
// slice adds to its commands or events is listed here.

#include <tuple>

#include "velmora/auth/availability.hpp"
#include "velmora/auth/commands.hpp"
#include "velmora/commands/inventory/import_commands.hpp"
#include "velmora/commands/inventory/import_identity.hpp"
#include "velmora/commands/inventory/inventory_commands.hpp"
#include "velmora/commands/inventory/inventory_operations.hpp"
#include "velmora/config/settings_views.hpp"
#include "velmora/importers/netbox.hpp"
#include "velmora/inventory/inventory_file.hpp"
#include "velmora/json/typescript.hpp"

namespace velmora::commands {

using inventory_page_records =
    std::tuple<json::ReplyRecord<inventory::SecretRef>, json::ReplyRecord<inventory::AuthScheme>,
               json::ReplyRecord<inventory::Device>, json::InputRecord<inventory::Device>,
               json::InputRecord<inventory::AuthProfile>, json::InputRecord<commands::BulkDeviceUpdate>,
               json::InputRecord<commands::NetBoxUpdateDecision>, json::InputRecord<commands::NetBoxApplyPayload>,
               json::ReplyRecord<importers::NetBoxNewDevice>, json::ReplyRecord<importers::NetBoxFieldChange>,
               json::ReplyRecord<importers::NetBoxChangedDevice>, json::ReplyRecord<importers::NetBoxStaleDevice>,
               json::ReplyRecord<importers::NetBoxSyncPreview>, json::ReplyRecord<importers::NetBoxApplyResult>,
               json::ReplyRecord<commands::KeyProbe>, json::ReplyRecord<commands::ImportPreviewRow>,
               json::ReplyRecord<commands::ImportPreview>, json::ReplyRecord<commands::ImportResult>,
               json::ReplyRecord<commands::SettingsBundle>, json::ReplyRecord<commands::AuthProfileSummary>,
               json::ReplyRecord<auth::SecretTestResult>, json::ReplyRecord<auth::BackendAvailability>,
               json::ReplyRecord<auth::SshKeyStatus>, json::ReplyRecord<auth::KeyPathVerdict>,
               json::ReplyRecord<config::ExportResult>>;

}  // namespace velmora::commands
