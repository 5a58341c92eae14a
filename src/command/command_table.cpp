// The fixed command table: every name the page may call, its kind, its
// argument keys in declared order and the permission its handler checks.
// Generated once from the product's command list; edit by hand with care.
#include "command/command_table.h"

namespace command {

namespace {

constexpr ArgKey k0[] = {{"runId", false}};
constexpr ArgKey k1[] = {{"payload", false}};
constexpr ArgKey k2[] = {{"runId", false}, {"sessionId", false}, {"query", false}, {"intent", false}, {"framework", false}, {"status", false}};
constexpr ArgKey k3[] = {{"payload", false}};
constexpr ArgKey k4[] = {{"runId", false}};
constexpr ArgKey k5[] = {{"sessionId", false}, {"deviceId", false}, {"grantType", false}};
constexpr ArgKey k6[] = {{"payload", false}};
constexpr ArgKey k7[] = {{"runId", false}, {"approvalId", false}, {"decision", false}, {"decisionNote", true}};
constexpr ArgKey k8[] = {{"runId", false}, {"status", false}, {"summary", true}, {"diagnosisJson", true}, {"resultJson", true}};
constexpr ArgKey k9[] = {{"payload", false}};
constexpr ArgKey k10[] = {{"payload", false}};
constexpr ArgKey k11[] = {{"provider", false}, {"model", false}, {"apiKey", false}, {"baseUrl", true}, {"prompt", false}};
constexpr ArgKey k12[] = {{"taskId", false}};
constexpr ArgKey k13[] = {{"config", false}};
constexpr ArgKey k14[] = {{"config", false}};
constexpr ArgKey k16[] = {{"id", false}};
constexpr ArgKey k17[] = {{"id", false}};
constexpr ArgKey k18[] = {{"outputPath", false}};
constexpr ArgKey k19[] = {{"request", false}};
constexpr ArgKey k20[] = {{"userId", false}, {"currentPassword", false}};
constexpr ArgKey k21[] = {{"userId", false}};
constexpr ArgKey k22[] = {{"password", false}};
constexpr ArgKey k23[] = {{"request", false}};
constexpr ArgKey k24[] = {{"username", false}, {"password", false}};
constexpr ArgKey k25[] = {{"actionFilter", true}};
constexpr ArgKey k28[] = {{"username", false}, {"password", false}};
constexpr ArgKey k30[] = {{"action", false}, {"target", false}, {"detail", false}};
constexpr ArgKey k31[] = {{"request", false}};
constexpr ArgKey k32[] = {{"session", false}};
constexpr ArgKey k34[] = {{"request", false}};
constexpr ArgKey k35[] = {{"request", false}};
constexpr ArgKey k36[] = {{"password", false}, {"passwordHash", false}};
constexpr ArgKey k37[] = {{"deviceId", false}, {"config", false}};
constexpr ArgKey k38[] = {{"deviceId", false}, {"config", false}};
constexpr ArgKey k39[] = {{"documentId", false}};
constexpr ArgKey k40[] = {{"folderId", false}};
constexpr ArgKey k41[] = {{"deviceId", false}};
constexpr ArgKey k42[] = {{"deviceId", false}};
constexpr ArgKey k43[] = {{"snapshot", false}};
constexpr ArgKey k44[] = {{"port", true}};
constexpr ArgKey k47[] = {{"request", false}};
constexpr ArgKey k48[] = {{"config", false}};
constexpr ArgKey k49[] = {{"config", false}};
constexpr ArgKey k50[] = {{"request", false}};
constexpr ArgKey k51[] = {{"port", true}};
constexpr ArgKey k52[] = {{"documentId", false}};
constexpr ArgKey k55[] = {{"request", false}};
constexpr ArgKey k58[] = {{"request", false}};
constexpr ArgKey k59[] = {{"id", false}};
constexpr ArgKey k60[] = {{"id", false}};
constexpr ArgKey k61[] = {{"id", false}};
constexpr ArgKey k62[] = {{"id", false}};
constexpr ArgKey k63[] = {{"id", false}};
constexpr ArgKey k64[] = {{"id", false}};
constexpr ArgKey k65[] = {{"id", false}};
constexpr ArgKey k66[] = {{"id", false}};
constexpr ArgKey k68[] = {{"id", false}};
constexpr ArgKey k70[] = {{"id", false}};
constexpr ArgKey k71[] = {{"id", false}};
constexpr ArgKey k75[] = {{"limit", true}};
constexpr ArgKey k78[] = {{"config", false}};
constexpr ArgKey k79[] = {{"request", false}};
constexpr ArgKey k80[] = {{"request", false}};
constexpr ArgKey k81[] = {{"request", false}};
constexpr ArgKey k82[] = {{"request", false}};
constexpr ArgKey k83[] = {{"request", false}};
constexpr ArgKey k84[] = {{"input", false}};
constexpr ArgKey k85[] = {{"input", false}};
constexpr ArgKey k86[] = {{"input", false}};
constexpr ArgKey k87[] = {{"input", false}};
constexpr ArgKey k88[] = {{"input", false}};
constexpr ArgKey k89[] = {{"request", false}};
constexpr ArgKey k90[] = {{"request", false}};
constexpr ArgKey k92[] = {{"moduleId", false}, {"request", false}};
constexpr ArgKey k93[] = {{"factKey", false}};
constexpr ArgKey k95[] = {{"sessionId", false}};
constexpr ArgKey k96[] = {{"sessionId", false}, {"limit", true}};
constexpr ArgKey k97[] = {{"factKey", false}};
constexpr ArgKey k98[] = {{"sessionId", false}};
constexpr ArgKey k99[] = {{"sessionId", false}, {"role", false}, {"content", false}, {"modelProvider", false}, {"knowledgeFolders", false}, {"intent", false}};
constexpr ArgKey k100[] = {{"sessionId", false}, {"summary", false}, {"messageCount", false}};
constexpr ArgKey k101[] = {{"factKey", false}, {"factValue", false}, {"source", false}, {"confidence", false}};
constexpr ArgKey k102[] = {{"filePath", false}};
constexpr ArgKey k103[] = {{"ip", false}, {"ports", true}, {"timeoutSecs", true}};
constexpr ArgKey k104[] = {{"devices", false}, {"ports", true}, {"timeoutSecs", true}, {"concurrency", true}};
constexpr ArgKey k105[] = {{"request", false}};
constexpr ArgKey k106[] = {{"queryText", false}, {"queryEmbedding", false}, {"topK", true}, {"minSimilarity", true}, {"scopePaths", true}, {"rerankerConfig", true}};
constexpr ArgKey k107[] = {{"taskId", false}};
constexpr ArgKey k108[] = {{"folderId", false}, {"documentIds", false}};
constexpr ArgKey k110[] = {{"request", false}};
constexpr ArgKey k111[] = {{"deviceId", false}, {"input", false}};
constexpr ArgKey k112[] = {{"deviceId", false}, {"input", false}};
constexpr ArgKey k113[] = {{"request", false}};
constexpr ArgKey k115[] = {{"devices", false}, {"checkInterval", true}, {"ports", true}};
constexpr ArgKey k116[] = {{"devices", false}, {"checkInterval", true}, {"pingTimeout", true}, {"concurrency", true}};
constexpr ArgKey k117[] = {{"devices", false}, {"checkInterval", true}, {"pingTimeout", true}, {"concurrency", true}, {"probeMode", true}};
constexpr ArgKey k118[] = {{"devices", false}, {"wsPort", true}, {"checkInterval", true}};
constexpr ArgKey k119[] = {{"request", false}};
constexpr ArgKey k120[] = {{"embeddingConfig", false}, {"taskId", true}};
constexpr ArgKey k121[] = {{"request", false}, {"embeddingConfig", false}, {"priority", true}};
constexpr ArgKey k122[] = {{"request", false}};

constexpr CommandSpec kTable[] = {
    {"agent_cancel_run", CommandKind::Sync, std::span<const ArgKey>(k0), ""},
    {"agent_create_approval", CommandKind::Sync, std::span<const ArgKey>(k1), ""},
    {"agent_create_run", CommandKind::Sync, std::span<const ArgKey>(k2), ""},
    {"agent_execute_tool", CommandKind::Sync, std::span<const ArgKey>(k3), ""},
    {"agent_get_run_detail", CommandKind::Sync, std::span<const ArgKey>(k4), ""},
    {"agent_get_session_grant", CommandKind::Sync, std::span<const ArgKey>(k5), ""},
    {"agent_insert_artifact", CommandKind::Sync, std::span<const ArgKey>(k6), ""},
    {"agent_resume_approval", CommandKind::Sync, std::span<const ArgKey>(k7), ""},
    {"agent_update_run", CommandKind::Sync, std::span<const ArgKey>(k8), ""},
    {"agent_upsert_session_grant", CommandKind::Sync, std::span<const ArgKey>(k9), ""},
    {"agent_upsert_step", CommandKind::Sync, std::span<const ArgKey>(k10), ""},
    {"call_ai_api_command", CommandKind::Async, std::span<const ArgKey>(k11), "ai.inspect"},
    {"cancel_task", CommandKind::Sync, std::span<const ArgKey>(k12), ""},
    {"collect_snmp_device", CommandKind::Async, std::span<const ArgKey>(k13), "snmp.collect"},
    {"collect_snmp_topology_interfaces", CommandKind::Async, std::span<const ArgKey>(k14), "snmp.collect"},
    {"commercial_current_session", CommandKind::Sync, std::span<const ArgKey>(), ""},
    {"commercial_delete_role", CommandKind::Sync, std::span<const ArgKey>(k16), "user.manage"},
    {"commercial_delete_user", CommandKind::Sync, std::span<const ArgKey>(k17), "user.manage"},
    {"commercial_export_audit_csv", CommandKind::Sync, std::span<const ArgKey>(k18), "audit.read"},
    {"commercial_export_backup", CommandKind::Sync, std::span<const ArgKey>(k19), "data.migrate"},
    {"commercial_generate_recovery_codes", CommandKind::Sync, std::span<const ArgKey>(k20), "user.manage"},
    {"commercial_get_recovery_code_status", CommandKind::Sync, std::span<const ArgKey>(k21), "user.manage"},
    {"commercial_hash_offline_password", CommandKind::Sync, std::span<const ArgKey>(k22), ""},
    {"commercial_import_backup", CommandKind::Sync, std::span<const ArgKey>(k23), "data.migrate"},
    {"commercial_init_admin", CommandKind::Sync, std::span<const ArgKey>(k24), ""},
    {"commercial_list_audit_logs", CommandKind::Sync, std::span<const ArgKey>(k25), "audit.read"},
    {"commercial_list_roles", CommandKind::Sync, std::span<const ArgKey>(), "user.manage"},
    {"commercial_list_users", CommandKind::Sync, std::span<const ArgKey>(), "user.manage"},
    {"commercial_login", CommandKind::Sync, std::span<const ArgKey>(k28), ""},
    {"commercial_logout", CommandKind::Sync, std::span<const ArgKey>(), ""},
    // Session only: the page audits the device changes of users without audit.read too; the
    // handler accepts only the allow-listed action names.
    {"commercial_record_audit", CommandKind::Sync, std::span<const ArgKey>(k30), ""},
    {"commercial_reset_password_with_recovery_code", CommandKind::Sync, std::span<const ArgKey>(k31), ""},
    {"commercial_set_cached_session", CommandKind::Sync, std::span<const ArgKey>(k32), ""},
    {"commercial_setup_required", CommandKind::Sync, std::span<const ArgKey>(), ""},
    {"commercial_upsert_role", CommandKind::Sync, std::span<const ArgKey>(k34), "user.manage"},
    {"commercial_upsert_user", CommandKind::Sync, std::span<const ArgKey>(k35), "user.manage"},
    {"commercial_verify_offline_password", CommandKind::Sync, std::span<const ArgKey>(k36), ""},
    {"connect_ssh_session", CommandKind::Async, std::span<const ArgKey>(k37), "ssh.execute"},
    {"connect_telnet_session", CommandKind::Async, std::span<const ArgKey>(k38), "telnet.execute"},
    {"delete_document_vectors", CommandKind::Sync, std::span<const ArgKey>(k39), ""},
    {"delete_knowledge_folder_documents", CommandKind::Sync, std::span<const ArgKey>(k40), ""},
    {"disconnect_ssh_session", CommandKind::Async, std::span<const ArgKey>(k41), ""},
    {"disconnect_telnet_session", CommandKind::Async, std::span<const ArgKey>(k42), ""},
    {"enterprise_control_publish_sync_snapshot", CommandKind::Sync, std::span<const ArgKey>(k43), ""},
    {"enterprise_control_start", CommandKind::Async, std::span<const ArgKey>(k44), ""},
    {"enterprise_control_status", CommandKind::Sync, std::span<const ArgKey>(), ""},
    {"enterprise_control_stop", CommandKind::Async, std::span<const ArgKey>(), ""},
    {"execute_batch_ssh", CommandKind::Async, std::span<const ArgKey>(k47), "batch.execute"},
    {"execute_single_ssh", CommandKind::Async, std::span<const ArgKey>(k48), "ssh.execute"},
    {"execute_single_telnet", CommandKind::Async, std::span<const ArgKey>(k49), "telnet.execute"},
    {"export_markdown_to_obsidian", CommandKind::Sync, std::span<const ArgKey>(k50), ""},
    {"get_default_master_address", CommandKind::Async, std::span<const ArgKey>(k51), ""},
    {"get_document_chunks", CommandKind::Sync, std::span<const ArgKey>(k52), ""},
    {"get_knowledge_documents", CommandKind::Sync, std::span<const ArgKey>(), ""},
    {"get_knowledge_stats", CommandKind::Sync, std::span<const ArgKey>(), ""},
    {"get_netbox_config", CommandKind::Async, std::span<const ArgKey>(k55), ""},
    {"get_obsidian_output_directory_status", CommandKind::Sync, std::span<const ArgKey>(), ""},
    {"get_obsidian_vault_config", CommandKind::Sync, std::span<const ArgKey>(), ""},
    {"ipam_create_terminal_trace_job", CommandKind::Sync, std::span<const ArgKey>(k58), "ipam.sync"},
    {"ipam_delete_ip_address", CommandKind::Sync, std::span<const ArgKey>(k59), "ipam.write"},
    {"ipam_delete_ip_range", CommandKind::Sync, std::span<const ArgKey>(k60), "ipam.write"},
    {"ipam_delete_prefix", CommandKind::Sync, std::span<const ArgKey>(k61), "ipam.write"},
    {"ipam_delete_terminal_trace_job", CommandKind::Sync, std::span<const ArgKey>(k62), "ipam.sync"},
    {"ipam_delete_vlan", CommandKind::Sync, std::span<const ArgKey>(k63), "ipam.write"},
    {"ipam_delete_vlan_group", CommandKind::Sync, std::span<const ArgKey>(k64), "ipam.write"},
    {"ipam_get_ip_address_detail", CommandKind::Sync, std::span<const ArgKey>(k65), "ipam.read"},
    {"ipam_get_ip_range_detail", CommandKind::Sync, std::span<const ArgKey>(k66), "ipam.read"},
    {"ipam_get_overview", CommandKind::Sync, std::span<const ArgKey>(), "ipam.read"},
    {"ipam_get_prefix_detail", CommandKind::Sync, std::span<const ArgKey>(k68), "ipam.read"},
    {"ipam_get_source_config", CommandKind::Sync, std::span<const ArgKey>(), "ipam.read"},
    {"ipam_get_vlan_detail", CommandKind::Sync, std::span<const ArgKey>(k70), "ipam.read"},
    {"ipam_get_vlan_group_detail", CommandKind::Sync, std::span<const ArgKey>(k71), "ipam.read"},
    {"ipam_list_ip_addresses", CommandKind::Sync, std::span<const ArgKey>(), "ipam.read"},
    {"ipam_list_ip_ranges", CommandKind::Sync, std::span<const ArgKey>(), "ipam.read"},
    {"ipam_list_prefixes", CommandKind::Sync, std::span<const ArgKey>(), "ipam.read"},
    {"ipam_list_terminal_trace_jobs", CommandKind::Sync, std::span<const ArgKey>(k75), "ipam.read"},
    {"ipam_list_vlan_groups", CommandKind::Sync, std::span<const ArgKey>(), "ipam.read"},
    {"ipam_list_vlans", CommandKind::Sync, std::span<const ArgKey>(), "ipam.read"},
    {"ipam_save_source_config", CommandKind::Sync, std::span<const ArgKey>(k78), "ipam.sync"},
    {"ipam_scan_ip_ports", CommandKind::Async, std::span<const ArgKey>(k79), "ipam.sync"},
    {"ipam_scan_prefix", CommandKind::Async, std::span<const ArgKey>(k80), "ipam.sync"},
    {"ipam_sync_sources", CommandKind::Async, std::span<const ArgKey>(k81), "ipam.sync"},
    {"ipam_update_review_status", CommandKind::Sync, std::span<const ArgKey>(k82), "ipam.write"},
    {"ipam_update_terminal_trace_job", CommandKind::Sync, std::span<const ArgKey>(k83), "ipam.sync"},
    {"ipam_upsert_ip_address", CommandKind::Sync, std::span<const ArgKey>(k84), "ipam.write"},
    {"ipam_upsert_ip_range", CommandKind::Sync, std::span<const ArgKey>(k85), "ipam.write"},
    {"ipam_upsert_prefix", CommandKind::Sync, std::span<const ArgKey>(k86), "ipam.write"},
    {"ipam_upsert_vlan", CommandKind::Sync, std::span<const ArgKey>(k87), "ipam.write"},
    {"ipam_upsert_vlan_group", CommandKind::Sync, std::span<const ArgKey>(k88), "ipam.write"},
    {"ipam_writeback_execute", CommandKind::Async, std::span<const ArgKey>(k89), "ipam.sync"},
    {"ipam_writeback_preview", CommandKind::Async, std::span<const ArgKey>(k90), "ipam.sync"},
    {"list_obsidian_directories", CommandKind::Sync, std::span<const ArgKey>(), ""},
    {"mcp_call", CommandKind::Async, std::span<const ArgKey>(k92), ""},
    {"memory_delete_fact", CommandKind::Sync, std::span<const ArgKey>(k93), ""},
    {"memory_get_all_facts", CommandKind::Sync, std::span<const ArgKey>(), ""},
    {"memory_get_conversation_count", CommandKind::Sync, std::span<const ArgKey>(k95), ""},
    {"memory_get_conversation_history", CommandKind::Sync, std::span<const ArgKey>(k96), ""},
    {"memory_get_fact", CommandKind::Sync, std::span<const ArgKey>(k97), ""},
    {"memory_get_session_summary", CommandKind::Sync, std::span<const ArgKey>(k98), ""},
    {"memory_insert_conversation", CommandKind::Sync, std::span<const ArgKey>(k99), ""},
    {"memory_insert_session_summary", CommandKind::Sync, std::span<const ArgKey>(k100), ""},
    {"memory_upsert_fact", CommandKind::Sync, std::span<const ArgKey>(k101), ""},
    {"parse_document", CommandKind::Sync, std::span<const ArgKey>(k102), ""},
    {"probe_device_status", CommandKind::Async, std::span<const ArgKey>(k103), ""},
    {"probe_devices_batch", CommandKind::Async, std::span<const ArgKey>(k104), ""},
    {"proxy_http_request", CommandKind::Async, std::span<const ArgKey>(k105), ""},
    {"query_knowledge_base", CommandKind::Async, std::span<const ArgKey>(k106), ""},
    {"query_task_status", CommandKind::Sync, std::span<const ArgKey>(k107), ""},
    {"rebind_knowledge_documents", CommandKind::Sync, std::span<const ArgKey>(k108), ""},
    {"reset_legacy_knowledge_base", CommandKind::Sync, std::span<const ArgKey>(), ""},
    {"send_smtp_notification", CommandKind::Async, std::span<const ArgKey>(k110), ""},
    {"send_ssh_session_input", CommandKind::Async, std::span<const ArgKey>(k111), ""},
    {"send_telnet_session_input", CommandKind::Async, std::span<const ArgKey>(k112), "telnet.execute"},
    {"set_obsidian_vault_config", CommandKind::Sync, std::span<const ArgKey>(k113), ""},
    {"show_main_window", CommandKind::Async, std::span<const ArgKey>(), ""},
    {"start_device_monitor", CommandKind::Async, std::span<const ArgKey>(k115), ""},
    {"start_simple_monitor", CommandKind::Async, std::span<const ArgKey>(k116), ""},
    {"start_smart_monitor", CommandKind::Async, std::span<const ArgKey>(k117), ""},
    {"start_websocket_monitor", CommandKind::Async, std::span<const ArgKey>(k118), ""},
    {"sync_netbox", CommandKind::Async, std::span<const ArgKey>(k119), ""},
    {"sync_obsidian_vault", CommandKind::Async, std::span<const ArgKey>(k120), ""},
    {"upload_document", CommandKind::Async, std::span<const ArgKey>(k121), ""},
    {"upload_file_via_ssh", CommandKind::Async, std::span<const ArgKey>(k122), "batch.execute"},
};

}  // namespace

std::span<const CommandSpec> command_table() { return kTable; }

}  // namespace command
