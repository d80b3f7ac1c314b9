/*
 * Exercises the life of a task over HTTP: the workflow list, creation, queueing, results, refunds,
 * deletion and the uploads that feed it. Each test sets `config` before start(), registers its own
 * accounts and follows its tasks by polling. Credits are the thread through many cases: an account
 * opens with 100, creation charges at once, and a failure or a cancellation pays back. The speed
 * setting decides which phases a test can catch, so values are chosen per test where the timing
 * matters.
 */
#include <set>
#include <thread>

#include "sim_client.hpp"

namespace bw::gateway_sim {
namespace {

using namespace bw::gateway_sim::testing;

// Adds shorthand for creating tasks to the fixture. create() returns the raw reply, so the same
// call serves accepted and refused requests.
class TasksTest : public SimTest {
 protected:
  Reply create(const Session& s, const std::string& key, json params, json bindings = json::object()) {
    return post("/api/v1/tasks", {{"workflow_key", key}, {"params", params}, {"asset_bindings", bindings}},
                s.access_token);
  }
  // Sizes travel as text. A JSON number in their place is refused with 422, as the creation test
  // below shows.
  json image_params(const std::string& prompt = "a quiet lake") {
    return {{"prompt", prompt}, {"width", "1024"}, {"height", "1024"}};
  }
};

// Gateway inputs each studio tool binds and the parameters it sends.
struct ToolMapping {
  const char* key;
  std::set<std::string> slots;
  std::set<std::string> params;
};

// The order of rows has no meaning, since the test looks them up by key. A workflow that has no
// row here is counted among the extras at the end of the list test.
const ToolMapping kMappings[] = {
    {"text_to_image", {}, {"prompt", "width", "height"}},
    {"flux2_klein_text_to_image", {}, {"prompt", "width", "height"}},
    {"qwen_2512_text_to_image", {}, {"prompt", "width", "height"}},
    {"qwen_text_to_image", {}, {"prompt", "width", "height"}},
    {"z_turbo_text_to_image", {}, {"prompt", "width", "height"}},
    {"z_image_text_to_image", {}, {"prompt", "width", "height"}},
    {"controlnet_image_generation", {"reference_image"}, {"prompt"}},
    {"firered_image_edit", {"source_image", "reference_image"}, {"prompt"}},
    {"qwen_semantic_image_edit", {"source_image", "reference_image"}, {"prompt"}},
    {"image_edit", {"source_image", "reference_image"}, {"prompt"}},
    {"flux2_multi_reference_image_edit", {"primary_reference_image"}, {"prompt", "width", "height"}},
    {"image_to_video", {"source_image"}, {"prompt", "width", "height", "length"}},
    {"wan_image_to_video_14b", {"source_image"}, {"prompt", "width", "height", "length"}},
    {"ltx_image_to_video", {"source_image"}, {"prompt", "width", "height", "length"}},
    {"wan_first_last_frame_video", {"start_image", "end_image"}, {"prompt", "width", "height", "length"}},
    {"ltx_first_last_frame_video", {"start_image", "end_image"}, {"prompt", "width", "height", "length"}},
    {"motion_drive", {"source_image", "source_video"}, {"prompt", "width", "height"}},
    {"steady_dancer_motion_drive", {"source_image", "source_video"}, {"prompt", "negative_prompt"}},
    {"scail_pose_control", {"source_image", "source_video"}, {"prompt", "negative_prompt", "width", "height"}},
    {"ltx_custom_audio_video", {"source_image", "source_audio"}, {"prompt", "negative_prompt", "length"}},
    {"infinite_talk_image_lip_sync", {"source_image", "source_audio"}, {"prompt", "width", "height"}},
    {"humo_avatar_video", {"source_image", "source_audio"}, {"prompt", "width", "height"}},
    {"ltx_audio_driven_video", {"source_image", "source_audio"}, {"prompt", "width", "height", "length"}},
    {"infinite_talk_video_lip_sync",
     {"source_video", "reference_image"},
     {"prompt", "negative_prompt", "width", "height"}},
    {"wan_video_edit", {"source_video", "reference_image"}, {"prompt", "negative_prompt", "width", "height"}},
    {"one_to_all_animation", {"source_video"}, {"prompt", "negative_prompt", "width", "height"}},
    {"video_face_swap", {"source_video", "face_image"}, {"prompt", "width", "height"}},
    {"video_sound_fx", {"source_video"}, {"prompt"}},
    {"qwen_voice_clone_tts", {"reference_audio"}, {"script", "language"}},
    {"qwen_dialogue_tts", {}, {"script", "language"}},
    {"voice_clone_tts", {"reference_audio"}, {"script"}},
    {"ace_music_generation", {}, {"lyrics", "tags", "duration", "bpm", "language"}},
};

// Indexes the served list by key, compares each table row with its entry, then counts the entries
// no row accounts for. The 32 rows and 3 extras make 35 distinct keys.
TEST_F(TasksTest, WorkflowListCoversEveryToolMappingPlusExtras) {
  start();
  Session s = register_user("wendy");
  Reply r = get("/api/v1/workflows", s.access_token);
  ASSERT_EQ(r.status, 200);
  json list = r.js();
  ASSERT_TRUE(list.is_array());

  std::map<std::string, json> by_key;
  for (const auto& wf : list) {
    // Each entry must carry the full set of members, including those whose values are not looked
    // at further on.
    for (const char* member : {"workflow_key", "display_name", "entry_title", "entry_subtitle", "description",
                               "sort_order", "task_type", "result_kind", "timeout_sec", "complexity_label",
                               "asset_slots", "param_schema", "required_params", "credit_cost", "client_visible"})
      EXPECT_TRUE(wf.contains(member)) << wf["workflow_key"] << " lacks " << member;
    EXPECT_TRUE(wf["asset_slots"].is_object());
    EXPECT_TRUE(wf["param_schema"].is_array());
    by_key[wf["workflow_key"]] = wf;
  }
  for (const auto& m : kMappings) {
    // Has to stop the test, because the index operator below would quietly insert a null entry for
    // a missing key.
    ASSERT_TRUE(by_key.count(m.key)) << m.key;
    const json& wf = by_key[m.key];
    std::set<std::string> slots, fields;
    // The two lists differ in form: slots are the member names of an object, while parameters are
    // array elements that carry their name in `key`.
    for (auto& [name, slot] : wf["asset_slots"].items()) slots.insert(name);
    for (const auto& f : wf["param_schema"]) fields.insert(f["key"]);
    // Whole sets are compared, so a slot or parameter too many fails just like a missing one.
    EXPECT_EQ(slots, m.slots) << m.key;
    EXPECT_EQ(fields, m.params) << m.key;
    EXPECT_TRUE(wf["client_visible"].get<bool>());
    EXPECT_GT(wf["credit_cost"].get<int>(), 0);
  }
  int extra_visible = 0, hidden = 0;
  for (const auto& [key, wf] : by_key) {
    // `key` is a std::string, so the comparison is by text and not by pointer.
    bool mapped = std::any_of(std::begin(kMappings), std::end(kMappings), [&](auto& m) { return key == m.key; });
    if (mapped) continue;
    if (wf["client_visible"].get<bool>())
      ++extra_visible;
    else
      ++hidden;
  }
  // Exact counts: a workflow added to the simulator needs a row in the table or a change here.
  // `image_caption`, used further down, is one of those without a row.
  EXPECT_EQ(extra_visible, 2);
  EXPECT_EQ(hidden, 1);
}

TEST_F(TasksTest, TaskRunsThroughItsPhasesChargesCreditsAndDeliversAResult) {
  // Slower than the fixture's 50. An image task then lasts about 0.8 s, long enough for polls 20
  // ms apart to catch it running.
  config.speed = 10;
  start();
  Session s = register_user("frank");
  Reply created = create(s, "text_to_image", {{"prompt", "sunrise"}, {"width", "1344"}, {"height", "768"}});
  ASSERT_EQ(created.status, 201) << created.body;
  json task = created.js();
  EXPECT_EQ(task["status"], "queued");
  EXPECT_EQ(task["workflow_key"], "text_to_image");
  EXPECT_EQ(task["params_json"]["prompt"], "sunrise");
  EXPECT_TRUE(task["result_asset"].is_null());
  std::string id = task["id"];
  // 100 less 2: the charge is made on creation, while the task is still unfinished.
  EXPECT_EQ(balance(s), 98);
  EXPECT_EQ(get("/api/v1/me", s.access_token).js()["active_tasks"], 1);

  // Gathers each status the polls come across, since the final answer alone could not show that
  // the task passed through `running`.
  std::set<std::string> seen;
  ASSERT_TRUE(eventually([&] {
    json t = get("/api/v1/tasks/" + id, s.access_token).js();
    seen.insert(t.value("status", ""));
    return t.value("status", "") == "succeeded";
  }));
  EXPECT_TRUE(seen.count("running")) << "the task should be seen running before it succeeds";

  json done = get("/api/v1/tasks", s.access_token).js();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["result_asset"]["kind"], "image");
  EXPECT_EQ(done[0]["result_asset"]["mime_type"], "image/png");
  std::string file_name = done[0]["result_asset"]["file_name"];
  EXPECT_EQ(file_name.substr(file_name.size() - 4), ".png");

  Reply artifact = get("/api/v1/tasks/" + id + "/artifact", s.access_token);
  ASSERT_EQ(artifact.status, 200);
  // The first eight bytes of a PNG file are fixed, so this tells a real image from an error text.
  EXPECT_EQ(artifact.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(artifact.header("content-type"), "image/png");

  json ledger = get("/api/v1/credits/ledger", s.access_token).js();
  // The opening credits and the charge. Entry 0 is the charge, so the newest entry comes first.
  ASSERT_GE(ledger.size(), 2u);
  EXPECT_EQ(ledger[0]["reason"], "task_consume");
  EXPECT_EQ(ledger[0]["delta"], -2);
  EXPECT_EQ(ledger[0]["note"], "workflow:text_to_image");
  EXPECT_EQ(ledger[0]["task_id"], id);
  EXPECT_EQ(get("/api/v1/me", s.access_token).js()["active_tasks"], 0);
}

// The uploads are plain text and still serve as image and audio, so the kind comes from what
// upload() declares and not from the bytes.
TEST_F(TasksTest, ResultMediaMatchTheWorkflowKind) {
  start();
  Session s = register_user("grace");
  std::string image = upload(s, "image", "fake image bytes").js()["id"];
  std::string audio = upload(s, "audio", "fake audio bytes", "voice.wav").js()["id"];
  struct Case {
    const char* key;
    json params, bindings;
    const char *kind, *mime, *magic;
  };
  // One workflow for each kind of result, with the bytes its file must begin with: the WebM
  // container mark, `RIFF` for a wave file, and an opening brace for JSON.
  const Case cases[] = {
      {"image_to_video",
       {{"prompt", "p"}, {"width", "480"}, {"height", "832"}, {"length", "81"}},
       {{"source_image", image}},
       "video",
       "video/webm",
       "\x1A\x45\xDF\xA3"},
      {"voice_clone_tts", {{"script", "hello"}}, {{"reference_audio", audio}}, "audio", "audio/wav", "RIFF"},
      {"image_caption", {{"language", "zh"}}, {{"source_image", image}}, "json", "application/json", "{"},
  };
  for (const auto& c : cases) {
    Reply created = create(s, c.key, c.params, c.bindings);
    ASSERT_EQ(created.status, 201) << c.key << ": " << created.body;
    json task = wait_for_status(s, created.js()["id"], "succeeded");
    // wait_for_status() also returns when its time runs out, so success has to be checked before
    // the result is read.
    ASSERT_EQ(task["status"], "succeeded") << c.key;
    EXPECT_EQ(task["result_asset"]["kind"], c.kind);
    EXPECT_EQ(task["result_asset"]["mime_type"], c.mime);
    Reply bytes = get("/api/v1/tasks/" + task["id"].get<std::string>() + "/artifact", s.access_token);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It gives npos when the body begins differently.
    EXPECT_EQ(bytes.body.rfind(c.magic, 0), 0u) << c.key;
    // Both sides are booleans. For `video` the right side is true and the payload must be null;
    // for `json` it is false and the payload must be there.
    EXPECT_EQ(task["result_payload"].is_null(), std::string(c.kind) != "json");
  }
}

// The marker sits in the prompt. Creation accepts it and charges as usual, and the task fails only
// once it has been processed.
TEST_F(TasksTest, FailMarkerEndsFailedAndRefunds) {
  start();
  Session s = register_user("heidi");
  Reply created = create(s, "text_to_image", image_params("a castle [fail]"));
  ASSERT_EQ(created.status, 201);
  // Has to be read before the task fails, since the refund brings the balance back to 100.
  EXPECT_EQ(balance(s), 98);
  json task = wait_for_status(s, created.js()["id"], "failed");
  EXPECT_EQ(task["status"], "failed");
  EXPECT_TRUE(task["result_asset"].is_null());
  EXPECT_EQ(balance(s), 100);
  json ledger = get("/api/v1/credits/ledger", s.access_token).js();
  // The refund is an entry of its own with the opposite sign, and being the newest it comes first.
  // The charge is not erased.
  EXPECT_EQ(ledger[0]["reason"], "task_refund");
  EXPECT_EQ(ledger[0]["delta"], 2);
  EXPECT_EQ(ledger[0]["task_id"], task["id"]);
  // Only the prefix is fixed. What follows it is left open.
  EXPECT_EQ(ledger[0]["note"].get<std::string>().rfind("task_refund:", 0), 0u);
  EXPECT_EQ(get("/api/v1/tasks/" + task["id"].get<std::string>() + "/artifact", s.access_token).status, 404);
}

// The two markers work together: the task must fail, and the assets bound to it must then be gone.
TEST_F(TasksTest, DropAssetsMarkerForgetsTheFailedTasksMaterials) {
  start();
  Session s = register_user("ivan");
  // Never bound to the failing task, so it shows that only the bound asset is dropped.
  std::string kept = upload(s, "image", "kept").js()["id"];
  std::string bound = upload(s, "image", "bound").js()["id"];
  json params = {{"prompt", "a bridge [fail] [drop-assets]"}};
  Reply created = create(s, "controlnet_image_generation", params, {{"reference_image", bound}});
  ASSERT_EQ(created.status, 201) << created.body;
  json task = wait_for_status(s, created.js()["id"], "failed");
  // The failed task still names the asset it was given, although that asset no longer exists.
  EXPECT_EQ(task["asset_bindings"]["reference_image"], bound);

  // The same request again names the material that is gone; an unbound one is still there.
  Reply again = create(s, "controlnet_image_generation", params, {{"reference_image", bound}});
  EXPECT_EQ(again.status, 404);
  // The message has to name the input slot, so a client can tell which material to upload again.
  EXPECT_NE(again.detail().find("reference_image"), std::string::npos) << again.detail();
  EXPECT_EQ(create(s, "controlnet_image_generation", {{"prompt", "a bridge"}}, {{"reference_image", kept}}).status,
            201);
}

TEST_F(TasksTest, QueueIsSharedFirstInFirstOut) {
  // A single worker makes the order visible, because with more of them tasks would overlap.
  config.workers = 1;
  config.speed = 10;  // 0.8 s per image task
  start();
  // Two accounts show that the queue is shared and not kept per user.
  Session a = register_user("ivan");
  Session b = register_user("judy");
  std::string first = create(a, "text_to_image", image_params()).js()["id"];
  // The first task must have left the queue before the others are created, or it would hold
  // position 1 itself.
  ASSERT_TRUE(eventually([&] { return get("/api/v1/tasks/" + first, a.access_token).js()["status"] != "queued"; }));
  std::string second = create(a, "text_to_image", image_params()).js()["id"];
  // The reply to the creation already carries the queue position, so no further request is needed.
  json third = create(b, "text_to_image", image_params()).js();

  // Only waiting tasks are counted. With the first one running, the second stands at position 1
  // with 0 ahead, and the third at 2 with 1 ahead. This has to be read within the first task's 0.8
  // s.
  json second_now = get("/api/v1/tasks/" + second, a.access_token).js();
  EXPECT_EQ(second_now["status"], "queued");
  EXPECT_EQ(second_now["queue_position"], 1);
  EXPECT_EQ(second_now["queue_ahead_count"], 0);
  EXPECT_EQ(third["status"], "queued");
  EXPECT_EQ(third["queue_position"], 2);
  EXPECT_EQ(third["queue_ahead_count"], 1);

  // Three tasks run one after another, so the limit is raised. Once the last has succeeded the
  // other two are finished as well, and one request for each is enough.
  json third_done = wait_for_status(b, third["id"], "succeeded", 15000);
  ASSERT_EQ(third_done["status"], "succeeded");
  json first_done = get("/api/v1/tasks/" + first, a.access_token).js();
  json second_done = get("/api/v1/tasks/" + second, a.access_token).js();
  EXPECT_EQ(second_done["status"], "succeeded");
  // ISO texts of one format order like their times.
  EXPECT_LE(first_done["finished_at"].get<std::string>(), second_done["started_at"].get<std::string>());
  // Equal times are allowed, since the worker may take the next task within the same tick of the
  // time stamp.
  EXPECT_LE(second_done["finished_at"].get<std::string>(), third_done["started_at"].get<std::string>());
  // The position exists only while a task waits. Afterwards it is null and not 0.
  EXPECT_TRUE(third_done["queue_position"].is_null());
}

TEST_F(TasksTest, CreationRefusesBadRequestsWithoutCharging) {
  start();
  Session s = register_user("kate");
  Session other = register_user("leo");
  std::string image = upload(s, "image", "img").js()["id"];
  std::string video = upload(s, "video", "vid", "clip.mp4").js()["id"];
  // Belongs to the second account, for the case where a user names an asset that exists but is not
  // theirs.
  std::string foreign = upload(other, "image", "img").js()["id"];

  struct Case {
    const char* name;
    json body;
    long status;
  };
  // A valid set of parameters for `image_to_video`, from which the cases below depart.
  const json i2v = {{"prompt", "p"}, {"width", "480"}, {"height", "832"}, {"length", "81"}};
  // Works on a copy, so `i2v` stays valid for the other cases. With `width` and `99999` only the
  // width differs.
  auto i2v_with = [&](const char* key, json value) {
    json p = i2v;
    p[key] = value;
    return p;
  };
  // Requests that do not fit the workflow get 422. An asset the caller cannot use gets 404, with
  // the same status whether it belongs to someone else or does not exist.
  const Case cases[] = {
      {"no workflow", {{"params", i2v}}, 422},
      {"unknown workflow", {{"workflow_key", "teleport"}, {"params", i2v}}, 422},
      {"params not an object", {{"workflow_key", "text_to_image"}, {"params", "prompt"}}, 422},
      {"missing required param", {{"workflow_key", "text_to_image"}, {"params", {{"width", "1024"}}}}, 422},
      {"blank prompt", {{"workflow_key", "text_to_image"}, {"params", {{"prompt", "  "}}}}, 422},
      {"number param", {{"workflow_key", "image_to_video"}, {"params", i2v_with("width", 480)}}, 422},
      {"width out of range",
       {{"workflow_key", "image_to_video"},
        {"params", i2v_with("width", "99999")},
        {"asset_bindings", {{"source_image", image}}}},
       422},
      {"unknown choice",
       {{"workflow_key", "qwen_dialogue_tts"}, {"params", {{"script", "a"}, {"language", "Klingon"}}}},
       422},
      {"missing asset", {{"workflow_key", "image_to_video"}, {"params", i2v}}, 422},
      {"unknown input",
       {{"workflow_key", "image_to_video"},
        {"params", i2v},
        {"asset_bindings", {{"source_image", image}, {"extra", image}}}},
       422},
      {"wrong asset kind",
       {{"workflow_key", "image_to_video"}, {"params", i2v}, {"asset_bindings", {{"source_image", video}}}},
       422},
      {"someone else's asset",
       {{"workflow_key", "image_to_video"}, {"params", i2v}, {"asset_bindings", {{"source_image", foreign}}}},
       404},
      {"no such asset",
       {{"workflow_key", "image_to_video"}, {"params", i2v}, {"asset_bindings", {{"source_image", "ast_missing"}}}},
       404},
  };
  for (const auto& c : cases) {
    Reply r = post("/api/v1/tasks", c.body, s.access_token);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    // Each refusal must also explain itself with a text in `detail`.
    EXPECT_FALSE(r.detail().empty()) << c.name;
  }
  // A body that cannot be parsed gets 400, unlike the readable but unsuitable ones above.
  EXPECT_EQ(post_raw("/api/v1/tasks", "{not json", {"Authorization: Bearer " + s.access_token}).status, 400);
  // Checked once after the whole series: a charge by any of the refused requests would show up
  // here.
  EXPECT_EQ(balance(s), 100);
  EXPECT_TRUE(get("/api/v1/tasks", s.access_token).js().empty());
}

TEST_F(TasksTest, CreditsConcurrencyAndGpuRefusals) {
  // Two accepted tasks fill this limit, so the third request meets 429 whatever its content.
  config.max_active_tasks = 2;
  config.speed = 0.01;  // tasks stay unfinished during the test
  start();
  Session s = register_user("mike");
  ASSERT_EQ(create(s, "text_to_image", image_params()).status, 201);
  ASSERT_EQ(create(s, "text_to_image", image_params()).status, 201);
  Reply third = create(s, "text_to_image", image_params());
  EXPECT_EQ(third.status, 429);
  EXPECT_EQ(third.detail(), "concurrency_limit");

  // A new account, because the first one is at its task limit and would get 429 before its credits
  // mattered.
  Session poor = register_user("nina");
  // 100 less 99 leaves 1 credit, one short of the 2 an image task costs. The endpoint is there
  // because SetUp() switches the development endpoints on.
  ASSERT_EQ(post("/dev/credits", {{"account", "nina"}, {"delta", -99}}).status, 200);
  Reply broke = create(poor, "text_to_image", image_params());
  EXPECT_EQ(broke.status, 402);
  EXPECT_EQ(broke.detail(), "quota_exhausted");
  EXPECT_EQ(balance(poor), 1);

  // The marker in the prompt asks for this refusal. The balance of 1 afterwards shows that nothing
  // was charged for it.
  Reply busy = create(poor, "z_turbo_text_to_image", image_params("[no-gpu] fox"));
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.detail(), "gpu_resources_unavailable");
  EXPECT_EQ(balance(poor), 1);
}

// To other accounts the task must look as if it did not exist, so the answer is 404 and not 403.
TEST_F(TasksTest, AnotherUsersTaskIsInvisible) {
  start();
  Session owner = register_user("olga");
  Session stranger = register_user("paul");
  std::string id = create(owner, "text_to_image", image_params()).js()["id"];
  // With the task finished its artifact exists, so the 404 for the stranger cannot mean that the
  // result is not ready.
  wait_for_status(owner, id, "succeeded");

  EXPECT_TRUE(get("/api/v1/tasks", stranger.access_token).js().empty());
  for (const Reply& r : {get("/api/v1/tasks/" + id, stranger.access_token),
                         get("/api/v1/tasks/" + id + "/artifact", stranger.access_token),
                         del("/api/v1/tasks/" + id, stranger.access_token)}) {
    EXPECT_EQ(r.status, 404);
  }
  // Also proves that the stranger's delete request had no effect.
  EXPECT_EQ(get("/api/v1/tasks/" + id, owner.access_token).status, 200);
  EXPECT_EQ(get("/api/v1/tasks", owner.access_token).js().size(), 1u);
}

// The balance tells the two cases apart: deleting a finished task keeps its charge, while deleting
// an unfinished one returns it.
TEST_F(TasksTest, DeleteRemovesFinishedTasksAndCancelsRunningOnes) {
  config.speed = 20;
  start();
  Session s = register_user("quinn");
  std::string done = create(s, "text_to_image", image_params()).js()["id"];
  wait_for_status(s, done, "succeeded");
  Reply removed = del("/api/v1/tasks/" + done, s.access_token);
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(get("/api/v1/tasks/" + done, s.access_token).status, 404);
  EXPECT_EQ(get("/api/v1/tasks/" + done + "/artifact", s.access_token).status, 404);
  // Deleting twice is not accepted silently. The second request finds nothing.
  EXPECT_EQ(del("/api/v1/tasks/" + done, s.access_token).status, 404);
  // The result was delivered, so the 2 credits stay spent.
  EXPECT_EQ(balance(s), 98);

  // The upload is part of the argument list, so it is complete before the task that binds it is
  // created.
  std::string running =
      create(s, "image_to_video", {{"prompt", "p"}, {"width", "480"}, {"height", "832"}, {"length", "81"}},
             {{"source_image", upload(s, "image", "img").js()["id"]}})
          .js()["id"];
  // 98 less 6, the price of this workflow.
  EXPECT_EQ(balance(s), 92);
  // Must arrive before the task finishes. After that it would be an ordinary removal, and the 6
  // credits would not come back.
  EXPECT_EQ(del("/api/v1/tasks/" + running, s.access_token).status, 200);
  EXPECT_EQ(balance(s), 98);
  EXPECT_TRUE(get("/api/v1/tasks", s.access_token).js().empty());
  // Without the legacy switch the POST fallbacks do not exist.
  EXPECT_EQ(post("/api/v1/tasks/" + running + "/delete", nullptr, s.access_token).status, 404);
}

// In this mode clients have to fall back from DELETE to one of two POST paths, and both must do
// the same job.
TEST_F(TasksTest, LegacyDeleteAnswers405AndServesPostFallbacks) {
  config.legacy_delete = true;
  start();
  Session s = register_user("rita");
  std::string a = create(s, "text_to_image", image_params()).js()["id"];
  std::string b = create(s, "text_to_image", image_params()).js()["id"];
  // The refusal must leave the task alone, since the next request still has to find and delete it.
  EXPECT_EQ(del("/api/v1/tasks/" + a, s.access_token).status, 405);
  EXPECT_EQ(post("/api/v1/tasks/" + a + "/delete", nullptr, s.access_token).status, 200);
  EXPECT_EQ(post("/api/v1/tasks/" + b + "/remove", nullptr, s.access_token).status, 200);
  // The task is already gone, so here 404 means a missing task and not a missing route.
  EXPECT_EQ(post("/api/v1/tasks/" + b + "/remove", nullptr, s.access_token).status, 404);
  EXPECT_TRUE(get("/api/v1/tasks", s.access_token).js().empty());
}

TEST_F(TasksTest, AssetUploadStoresFileAndRefusesBadUploads) {
  // 65536 bytes, small enough to exceed with a short body. The refusal further down has to state
  // it as `64 KB`.
  config.max_upload_bytes = 64 * 1024;
  start();
  Session s = register_user("sam");
  Reply ok = upload(s, "image", "bytes", "C:\\Users\\me\\my photo (1).png");
  ASSERT_EQ(ok.status, 201) << ok.body;
  // Only the part after the last backslash is kept. Then the space and the opening bracket
  // together become one underscore and the closing bracket another, so `my photo (1).png` turns
  // into `my_photo_1_.png`.
  EXPECT_EQ(ok.js()["file_name"], "my_photo_1_.png");
  EXPECT_EQ(ok.js()["kind"], "image");
  EXPECT_EQ(ok.js()["size_bytes"], 5);
  EXPECT_FALSE(ok.js()["id"].get<std::string>().empty());
  // Forward slashes are cut in the same way, so a client cannot choose a folder through the file
  // name.
  EXPECT_EQ(upload(s, "audio", "b", "../../etc/passwd").js()["file_name"], "passwd");

  Reply unknown = upload(s, "document", "bytes");
  EXPECT_EQ(unknown.status, 422);
  EXPECT_NE(unknown.detail().find("document"), std::string::npos);
  // libcurl leaves out a header with nothing after the colon, so the server sees no kind at all.
  EXPECT_EQ(upload(s, "", "bytes").status, 422);
  EXPECT_EQ(upload(s, "image", "").status, 422);

  // 200 KB against a limit of 64 KB. send() reports a status only for a complete transfer, so the
  // 413 must reach the client properly and not as a broken connection.
  Reply big = upload(s, "video", std::string(200 * 1024, 'x'));
  EXPECT_EQ(big.status, 413);
  EXPECT_NE(big.detail().find("64 KB"), std::string::npos) << big.detail();

  // Built by hand because upload() always adds an Authorization header.
  Request no_token{"POST", url("/api/v1/assets"), "bytes", true, {"X-Asset-Kind: image"}};
  EXPECT_EQ(send(no_token).status, 401);
}

}  // namespace
}  // namespace bw::gateway_sim
