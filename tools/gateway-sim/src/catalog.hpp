#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace bw::gateway_sim {

struct SlotDef {
  std::string name;
  std::string kind;  // image, video, audio
  bool required = true;
  std::string label;
  std::string help_text;
};

struct FieldDef {
  std::string key;
  std::string label;
  std::string control;  // textarea, select, input
  bool required = false;
  std::string placeholder;
  std::string default_value;
  std::vector<std::pair<std::string, std::string>> options;  // value, label
  std::optional<std::pair<int64_t, int64_t>> integer_range;  // the text must be a whole number in range
};

struct WorkflowDef {
  std::string key;
  std::string title;  // display_name and entry_title
  std::string subtitle;
  std::string description;
  int sort_order = 0;
  std::string task_type;
  std::string result_kind;  // image, video, audio, json
  int timeout_sec = 300;
  std::string complexity_label;
  std::vector<SlotDef> slots;
  std::vector<FieldDef> fields;
  int credit_cost = 1;
  bool client_visible = true;
};

// Every workflow the gateway runs, in listing order.
const std::vector<WorkflowDef>& workflow_catalog();
const WorkflowDef* find_workflow(const std::string& key);

// The record GET /api/v1/workflows lists for a workflow.
nlohmann::ordered_json workflow_summary_json(const WorkflowDef& wf);

}  // namespace bw::gateway_sim
