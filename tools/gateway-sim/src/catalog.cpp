/*
 * Holds the built-in table of workflows and turns entries into the JSON that describes their
 * inputs. Small helpers build slots and fields with shared limits, build_catalog assembles them
 * into entries, and workflow_catalog keeps the result for the life of the process. find_workflow
 * searches that same list, and workflow_summary_json works on one entry at a time. Entries are
 * filled by position, so values must follow the member order of the structs in catalog.hpp.
 */
#include "catalog.hpp"

namespace bw::gateway_sim {

namespace {

// SlotDef has required before the label, so the arguments are reordered here. The table's calls
// leave required at true. The kind should be image, video or audio, since accept_list treats
// anything else as audio.
SlotDef slot(std::string name, std::string kind, std::string label, std::string help, bool required = true) {
  return SlotDef{std::move(name), std::move(kind), required, std::move(label), std::move(help)};
}

// Free text: no options and no integer range. An empty default_value means there is no preset
// text.
FieldDef textarea(std::string key, std::string label, bool required, std::string placeholder,
                  std::string default_value = "") {
  return FieldDef{std::move(key),         std::move(label),         "textarea", required,
                  std::move(placeholder), std::move(default_value), {},         std::nullopt};
}

// Differs from textarea only in the control name.
FieldDef text_input(std::string key, std::string label, bool required, std::string placeholder,
                    std::string default_value = "") {
  return FieldDef{std::move(key),         std::move(label),         "input", required,
                  std::move(placeholder), std::move(default_value), {},      std::nullopt};
}

// Uses the same "input" control as text_input; integer_range is what marks the value as a number.
// The default is text and is not checked against the range here, so keep it inside by hand, as
// with 120 in 10 to 600.
FieldDef integer(std::string key, std::string label, std::string default_value, int64_t min, int64_t max,
                 std::string placeholder, bool required = true) {
  return FieldDef{std::move(key),         std::move(label),         "input", required,
                  std::move(placeholder), std::move(default_value), {},      std::make_pair(min, max)};
}

// A select is required and has no placeholder. Option pairs are value first, label second, and
// default_value should be one of the values, such as "Auto" in voice_languages; nothing here
// checks that.
FieldDef choice(std::string key, std::string label, std::string default_value,
                std::vector<std::pair<std::string, std::string>> options) {
  return FieldDef{std::move(key),           std::move(label),   "select",    true, "",
                  std::move(default_value), std::move(options), std::nullopt};
}

// The key is fixed, so entries that use this differ only in label and example text.
FieldDef prompt(std::string label, std::string placeholder) {
  return textarea("prompt", std::move(label), true, std::move(placeholder));
}

// Optional, unlike prompt, so its key stays out of required_params.
FieldDef negative_prompt(std::string default_value) {
  return textarea("negative_prompt", "反向提示词", false, "例如：模糊、闪烁、畸形肢体、字幕水印。",
                  std::move(default_value));
}

// Limits match those of height. The table pairs the two defaults as 1024 by 1024 for images, and
// 480 by 832 or 720 by 1280 for video.
FieldDef width(std::string default_value) {
  return integer("width", "宽度", std::move(default_value), 64, 4096, "例如：1024");
}

FieldDef height(std::string default_value) {
  return integer("height", "高度", std::move(default_value), 64, 4096, "例如：1024");
}

// Counts frames, not seconds. The table passes required as false for the two entries that pair a
// source image with audio and offer this field.
FieldDef length(std::string default_value, bool required) {
  return integer("length", "片段帧数", std::move(default_value), 1, 257, "例如：81", required);
}

// These strings are set up during static initialization, while build_catalog reads them on the
// first call of workflow_catalog. That call must therefore not come from a static initializer in
// another source file.
const std::string kVideoNegative =
    "blurry, low quality, flickering, distorted limbs, watermark, subtitles, static frame";
const std::string kImagePrompt = "例如：清晨薄雾中的江南水乡，石桥与乌篷船，柔和光线，细节丰富。";
const std::string kVideoPrompt = "例如：人物缓缓转身望向镜头，发丝随风飘动，镜头轻微推进。";

// Values in an entry run: key, title, subtitle, description, sort_order, task_type, result_kind,
// timeout in seconds, complexity label, slots, fields, cost and optionally client_visible. Many
// neighbours are strings, so two swapped texts still compile. Nothing sorts the list here:
// image_upscale has sort_order 2 but is added near the end.
std::vector<WorkflowDef> build_catalog() {
  std::vector<WorkflowDef> list;
  // Taking a WorkflowDef by value lets each call below pass a bare brace list.
  auto add = [&](WorkflowDef wf) { list.push_back(std::move(wf)); };

  // Text to image: six engines, same inputs.
  struct T2I {
    // Plain pointers are enough because the rows are string literals, which WorkflowDef copies
    // into its own strings.
    const char *key, *title, *subtitle, *description, *complexity;
    int cost, order;
  };
  // Rows end with cost, then sort order: "2, 101" costs 2 credits and sorts at 101. In WorkflowDef
  // the sort order comes much earlier and the cost later, so the loop below names each member.
  const T2I t2i[] = {
      {"text_to_image", "文生图片 · 高质量", "输入描述，生成完整画面", "高质量文生图引擎，画面完整、细节扎实。", "标准",
       2, 101},
      {"flux2_klein_text_to_image", "文生图片 · 快速预览", "几秒确认画面方向", "轻量快速的文生图引擎，适合快速试稿。",
       "轻快", 1, 102},
      {"qwen_2512_text_to_image", "文生图片 · 中文表现", "细节更完整，擅长中文语义",
       "擅长理解中文描述的高细节文生图引擎。", "高阶", 3, 103},
      {"qwen_text_to_image", "文生图片 · 自然均衡", "速度与质量更均衡", "理解中文描述的均衡型文生图引擎。", "标准", 2,
       104},
      {"z_turbo_text_to_image", "文生图片 · 高速生成", "更快看到第一版画面", "高速文生图引擎，几步即可出图。", "轻快",
       1, 105},
      {"z_image_text_to_image", "文生图片 · 标准生成", "日常创作的稳定之选", "标准文生图引擎，速度与细节兼顾。", "标准",
       2, 106},
  };
  // Timeout, fields and result kind are set once here, so another engine of this sort needs only a
  // new row.
  for (const auto& t : t2i) {
    add({t.key,
         t.title,
         t.subtitle,
         t.description,
         t.order,
         "image_generation",
         "image",
         300,
         t.complexity,
         {},
         {prompt("提示词", kImagePrompt), width("1024"), height("1024")},
         t.cost});
  }

  // Offers no width or height, unlike the text engines above, so param_schema gives a client no
  // way to ask for a size.
  add({"controlnet_image_generation",
       "结构控图",
       "保留参考图结构生成新画面",
       "根据参考图的姿势、构图或线稿生成新画面。",
       110,
       "image_generation",
       "image",
       600,
       "标准",
       {slot("reference_image", "image", "参考图", "上传用于保留构图或线稿的参考图。")},
       {prompt("生成描述", "例如：保持人物姿势，换成赛博朋克风格的夜景街头。")},
       3});

  // Image editing.
  const std::vector<SlotDef> edit_slots = {
      slot("source_image", "image", "原图", "上传需要被编辑的原始图片。"),
      slot("reference_image", "image", "参考图", "上传服饰、元素或风格参考图。"),
  };
  // The three entries that follow copy edit_slots, so a change there reaches each of them. Both of
  // its images are required.
  add({"image_edit",
       "参考图编辑",
       "结合参考图调整原图",
       "结合参考图对原图做定向调整。",
       120,
       "image_editing",
       "image",
       900,
       "标准",
       edit_slots,
       {prompt("编辑说明", "例如：把人物的外套换成参考图中的红色风衣。")},
       3});
  add({"firered_image_edit",
       "局部编辑 · 标准",
       "保留主体，修改细节",
       "标准局部编辑引擎，保留主体只改细节。",
       121,
       "image_editing",
       "image",
       900,
       "标准",
       edit_slots,
       {prompt("编辑说明", "例如：把背景换成海边日落，人物保持不变。")},
       3});
  add({"qwen_semantic_image_edit",
       "局部编辑 · 中文增强",
       "用文字描述完成局部修改",
       "擅长理解中文编辑指令的局部编辑引擎。",
       122,
       "image_editing",
       "image",
       900,
       "标准",
       edit_slots,
       {prompt("编辑说明", "例如：给人物加一副金属细框眼镜。")},
       3});
  // Declares its own single slot in place of edit_slots, and adds the size fields that the edit
  // entries above do not have.
  add({"flux2_multi_reference_image_edit",
       "多图融合 · 高质量",
       "综合多张参考统一风格",
       "综合参考图的人物、色彩与材质生成新画面。",
       123,
       "image_editing",
       "image",
       900,
       "高阶",
       {slot("primary_reference_image", "image", "主参考图", "上传最重要的一张参考图。")},
       {prompt("生成描述", "例如：融合参考图的色彩氛围，生成一张电影海报。"), width("1024"), height("1024")},
       4});

  // Image to video.
  struct I2V {
    // length_default is text because FieldDef keeps defaults as text. It is the one input that
    // differs between the rows.
    const char *key, *title, *subtitle, *description, *complexity, *length_default;
    int cost, order;
  };
  // The ltx row starts at 5 frames and the other two at 81; both lie within the 1 to 257 that
  // length allows.
  const I2V i2v[] = {
      {"image_to_video", "图生视频 · 标准", "单张图片生成动态片段", "将单张图片延展为动态视频片段。", "高阶", "81", 6,
       130},
      {"wan_image_to_video_14b", "图生视频 · 人物细节", "人物表情与细节更丰富",
       "更适合人物细节和表情变化的图生视频引擎。", "高阶", "81", 8, 131},
      {"ltx_image_to_video", "图生视频 · 电影感", "强调镜头运动与张力", "强调镜头运动和画面张力的图生视频引擎。",
       "高阶", "5", 8, 132},
  };
  // The timeout is 2400 seconds, or 40 minutes, against 5 minutes for the text to image rows.
  for (const auto& v : i2v) {
    add({v.key,
         v.title,
         v.subtitle,
         v.description,
         v.order,
         "video_generation",
         "video",
         2400,
         v.complexity,
         {slot("source_image", "image", "起始图片", "上传作为视频第一帧的图片。")},
         {prompt("视频描述", kVideoPrompt), width("480"), height("832"), length(v.length_default, true)},
         v.cost});
  }
  const std::vector<SlotDef> frame_slots = {
      slot("start_image", "image", "首帧图片", "上传视频开始时的画面。"),
      slot("end_image", "image", "尾帧图片", "上传视频结束时的画面。"),
  };
  // Shares frame_slots with the next entry; slot makes both the first and the last frame required.
  add({"wan_first_last_frame_video",
       "首尾帧 · 自然过渡",
       "补全首尾之间的运动",
       "根据首尾画面补全中间运动过程。",
       140,
       "video_generation",
       "video",
       3000,
       "高阶",
       frame_slots,
       {prompt("过渡描述", "例如：花苞慢慢绽放成盛开的花朵。"), width("480"), height("832"), length("81", true)},
       8});
  // Defaults to a larger picture but far fewer frames than the entry above, 5 against 81, and
  // costs 10 credits against 8.
  add({"ltx_first_last_frame_video",
       "首尾帧 · 镜头增强",
       "过渡更连贯、更有镜头感",
       "让首尾画面的过渡更连贯、更具镜头感。",
       141,
       "video_generation",
       "video",
       3000,
       "高阶",
       frame_slots,
       {prompt("过渡描述", "例如：镜头从远景推进到人物特写。"), width("720"), height("1280"), length("5", true)},
       10});
  // Each slot gets the file extensions of its own kind, so the image and the audio here have
  // different accept lists. Of the three fields only prompt is required.
  add({"ltx_custom_audio_video",
       "音频视频",
       "图片配音频生成视频",
       "结合图片与音频生成带声音的动态内容。",
       150,
       "video_generation",
       "video",
       3600,
       "专业",
       {slot("source_image", "image", "主图", "上传视频的主画面。"),
        slot("source_audio", "audio", "音频", "上传配合画面的音频。")},
       {prompt("视频描述", "例如：海浪拍打礁石，镜头缓慢横移。"), negative_prompt(kVideoNegative), length("5", false)},
       10});

  // Motion transfer.
  const std::vector<SlotDef> motion_slots = {
      slot("source_image", "image", "人物图片", "上传需要动起来的人物图片。"),
      slot("source_video", "video", "动作视频", "上传提供动作参考的视频。"),
  };
  // motion_slots serves this entry and the next two, so edit it with all three in mind.
  add({"motion_drive",
       "动作参考 · 标准",
       "人物按参考动作演绎",
       "让静态人物按照参考视频完成动作演绎。",
       160,
       "motion_transfer",
       "video",
       3600,
       "专业",
       motion_slots,
       {prompt("动作描述", "例如：人物跟随音乐跳一段轻快的街舞。"), width("480"), height("832")},
       12});
  // Has no size fields, while the motion entries before and after it do.
  add({"steady_dancer_motion_drive",
       "动作参考 · 稳定优先",
       "人物动作更稳定",
       "更适合追求稳定人物动作的动作迁移引擎。",
       161,
       "motion_transfer",
       "video",
       3600,
       "专业",
       motion_slots,
       {prompt("动作描述", "例如：人物原地慢慢转圈，裙摆自然飘动。"), negative_prompt(kVideoNegative)},
       12});
  add({"scail_pose_control",
       "动作参考 · 姿态贴合",
       "姿态更贴合参考动作",
       "强调姿态贴合和动作准确度的动作迁移引擎。",
       162,
       "motion_transfer",
       "video",
       3600,
       "专业",
       motion_slots,
       {prompt("动作描述", "例如：人物按参考视频做一套太极动作。"), negative_prompt(kVideoNegative), width("480"),
        height("832")},
       14});

  // Video editing.
  add({"video_face_swap",
       "视频换脸",
       "把参考人物换进视频",
       "将参考人物替换到现有视频中。",
       170,
       "video_editing",
       "video",
       3600,
       "专业",
       {slot("source_video", "video", "源视频", "上传需要替换人物的视频。"),
        slot("face_image", "image", "人脸图片", "上传要替换进视频中的正脸参考图。")},
       {prompt("改造描述", "例如：保持原视频动作，替换为参考图中的人物。"), width("480"), height("832")},
       12});
  // reference_image also names slots of other workflows, with other help text. Slot names need to
  // be unique only within one workflow, because workflow_summary_json uses them as object keys.
  add({"wan_video_edit",
       "视频重绘",
       "围绕原视频定向改造",
       "围绕原视频完成更定向的画面改造。",
       171,
       "video_editing",
       "video",
       3600,
       "专业",
       {slot("source_video", "video", "源视频", "上传需要改造的视频。"),
        slot("reference_image", "image", "参考图片", "上传用于服饰、元素或风格替换的参考图。")},
       {prompt("改造描述", "例如：把人物的衣服换成参考图中的款式。"), negative_prompt(kVideoNegative), width("480"),
        height("832")},
       12});
  add({"one_to_all_animation",
       "动画转绘",
       "原视频转为动画风格",
       "将原视频转为动画化或风格化的表达。",
       172,
       "video_editing",
       "video",
       3600,
       "专业",
       {slot("source_video", "video", "源视频", "上传需要转绘的视频。")},
       {prompt("风格描述", "例如：转成手绘水彩动画风格。"), negative_prompt(kVideoNegative), width("480"),
        height("832")},
       12});
  // result_kind is video although the work is on sound. The timeout is 2400 seconds, where the
  // other video_editing entries have 3600.
  add({"video_sound_fx",
       "视频补音效",
       "为视频补充环境与动作声",
       "为视频补充环境氛围声与动作音效。",
       180,
       "video_editing",
       "video",
       2400,
       "高阶",
       {slot("source_video", "video", "源视频", "上传需要补充音效的视频。")},
       {prompt("音效描述", "例如：雨夜街道，远处雷声，脚步踩过水坑。")},
       6});

  // Digital humans.
  const std::vector<SlotDef> talk_slots = {
      slot("source_image", "image", "人物形象", "上传一张清晰的人物正面图。"),
      slot("source_audio", "audio", "声音素材", "上传人物要说或唱的音频。"),
  };
  // talk_slots serves this entry and the next two. This is the one of the three that offers a
  // length, and it is optional.
  add({"ltx_audio_driven_video",
       "人物口播",
       "人物图配音频生成口播",
       "结合人物图与音频生成自然的口播和表演视频。",
       190,
       "digital_human",
       "video",
       3600,
       "专业",
       talk_slots,
       {prompt("表演说明", "例如：人物面带微笑，自然地看向镜头讲解。"), width("720"), height("1280"),
        length("5", false)},
       12});
  add({"infinite_talk_image_lip_sync",
       "图片对口型",
       "单张人物图开口说话",
       "让单张人物图跟随音频自然开口。",
       191,
       "digital_human",
       "video",
       3600,
       "专业",
       talk_slots,
       {prompt("表演说明", "例如：人物轻轻点头，口型贴合音频。"), width("720"), height("1280")},
       12});
  add({"humo_avatar_video",
       "唱演片段",
       "人物跟随音频唱演",
       "让人物形象跟随音频完成唱演。",
       192,
       "digital_human",
       "video",
       3600,
       "专业",
       talk_slots,
       {prompt("表演说明", "例如：人物随着节奏轻轻摇摆，深情演唱。"), width("720"), height("1280")},
       14});
  // Starts from a video and declares no audio slot, so it writes out its own slots in place of
  // talk_slots.
  add({"infinite_talk_video_lip_sync",
       "原片口型优化",
       "优化说话镜头的嘴型",
       "保留原视频声音和动作，优化嘴型与稳定度。",
       193,
       "digital_human",
       "video",
       3600,
       "专业",
       {slot("source_video", "video", "原始口播视频", "上传已经拍好的说话视频。"),
        slot("reference_image", "image", "形象参考图", "上传一张人物形象参考图。")},
       {prompt("镜头说明", "例如：人物正对镜头讲解，表情自然。"), negative_prompt(kVideoNegative), width("480"),
        height("832")},
       14});

  // Voice and music.
  const std::vector<std::pair<std::string, std::string>> voice_languages = {{"Auto", "自动判断"},
                                                                            {"Chinese", "中文"},
                                                                            {"English", "英文"}};
  // Used by both voice clone entries. qwen_dialogue_tts builds its own field under the same key,
  // with a two-speaker example.
  const FieldDef script =
      textarea("script", "台词内容", true, "例如：欢迎来到本期内容，接下来带你快速了解这次更新的重点。");
  add({"voice_clone_tts",
       "声音复刻",
       "参考声音生成配音",
       "参考一段声音，快速生成接近的配音。",
       200,
       "tts_generation",
       "audio",
       2400,
       "高阶",
       {slot("reference_audio", "audio", "声音参考", "上传一段人声参考。")},
       {script},
       3});
  add({"qwen_voice_clone_tts",
       "参考音色演绎",
       "参考音色演绎台词",
       "上传参考声音，生成更贴近的台词表现。",
       201,
       "tts_generation",
       "audio",
       2400,
       "高阶",
       {slot("reference_audio", "audio", "声音参考", "上传一段人声参考。")},
       {script, choice("language", "台词语言", "Auto", voice_languages)},
       4});
  // An empty slot list still appears in the summary, as an empty asset_slots object.
  add({"qwen_dialogue_tts",
       "多人对白",
       "对白脚本生成多角色对话",
       "输入对白脚本，生成多角色对话。",
       202,
       "tts_generation",
       "audio",
       2400,
       "高阶",
       {},
       {textarea("script", "对白脚本", true, "例如：A：今天去哪儿？B：去海边看日落吧。"),
        choice("language", "台词语言", "Auto", voice_languages)},
       4});
  // The language values here are "zh" and "en", but voice_languages uses "Chinese" and "English",
  // so a value from one workflow is not valid input for the other.
  add({"ace_music_generation",
       "歌曲小样",
       "歌词加风格生成小样",
       "输入歌词和风格描述，生成可试听的歌曲小样。",
       210,
       "audio_generation",
       "audio",
       3000,
       "高阶",
       {},
       {textarea("lyrics", "歌词内容", true, "例如：晚风吹过街角，路灯一盏一盏亮起。"),
        text_input("tags", "风格描述", false, "例如：流行,钢琴,温暖,女声", "happy,piano,pop"),
        integer("duration", "时长秒数", "120", 10, 600, "例如：120"),
        integer("bpm", "节拍", "120", 40, 240, "例如：120"),
        choice("language", "演唱语言", "zh", {{"zh", "中文"}, {"en", "英文"}})},
       6});

  // Two workflows that no studio tool covers, and one kept off the workbench.
  add({"image_upscale",
       "高清放大",
       "提升分辨率与清晰度",
       "将图片放大到更高分辨率并补充细节。",
       2,
       "image_editing",
       "image",
       600,
       "",
       {slot("source_image", "image", "原图", "上传需要放大的图片。")},
       {choice("scale", "放大倍数", "2", {{"2", "2 倍"}, {"4", "4 倍"}})},
       2});
  // The empty complexity label is sent as an empty string, not left out.
  add({"image_caption",
       "图片描述",
       "识别画面并生成文字说明",
       "识别图片内容，生成一段文字说明。",
       240,
       "image_understanding",
       "json",
       300,
       "",
       {slot("source_image", "image", "图片", "上传需要识别的图片。")},
       {choice("language", "描述语言", "zh", {{"zh", "中文"}, {"en", "英文"}})},
       1});
  // The last value sets client_visible to false. The entry is still in workflow_catalog and
  // find_workflow still returns it, so hiding it is up to the code that reads the flag.
  add({"gpu_benchmark",
       "算力基准测试",
       "内部维护任务",
       "用于检查工作节点状态的内部任务。",
       999,
       "maintenance",
       "json",
       120,
       "",
       {},
       {},
       1,
       false});

  return list;
}

// The last return also catches an unknown kind, so a new kind needs its own branch. A brace list
// of plain strings becomes a JSON array.
nlohmann::ordered_json accept_list(const std::string& kind) {
  if (kind == "image") return {".png", ".jpg", ".jpeg", ".webp"};
  if (kind == "video") return {".mp4", ".mov", ".webm", ".mkv"};
  return {".wav", ".mp3", ".flac", ".m4a", ".aac", ".ogg"};
}

}  // namespace

// A function-local static is built on the first call, with concurrent first calls made to wait.
// The list is const afterwards, so references and pointers into it stay valid until the process
// exits.
const std::vector<WorkflowDef>& workflow_catalog() {
  static const std::vector<WorkflowDef> catalog = build_catalog();
  return catalog;
}

// Scans from the front, so with a duplicate key the earlier entry would win. The result is nullptr
// for an unknown key; otherwise it points into the static list and must not be deleted.
const WorkflowDef* find_workflow(const std::string& key) {
  for (const auto& wf : workflow_catalog())
    if (wf.key == key) return &wf;
  return nullptr;
}

// ordered_json keeps keys in insertion order, so slots and fields come out as the table writes
// them. integer_range is not part of the record.
nlohmann::ordered_json workflow_summary_json(const WorkflowDef& wf) {
  using oj = nlohmann::ordered_json;
  oj slots = oj::object();
  // Slots become an object keyed by name, so a repeated name would replace the earlier slot.
  // Fields become an array, which keeps each one.
  for (const auto& s : wf.slots) {
    slots[s.name] = oj{{"kind", s.kind},
                       {"required", s.required},
                       {"label", s.label},
                       {"help_text", s.help_text},
                       {"accept", accept_list(s.kind)}};
  }
  oj fields = oj::array();
  oj required = oj::array();
  for (const auto& f : wf.fields) {
    oj options = oj::array();
    // Pairs hold the value first, while the record writes the label first. A field without choices
    // sends an empty array.
    for (const auto& [value, label] : f.options) options.push_back(oj{{"label", label}, {"value", value}});
    fields.push_back(oj{{"key", f.key},
                        {"label", f.label},
                        {"control", f.control},
                        {"required", f.required},
                        {"placeholder", f.placeholder},
                        {"default", f.default_value},
                        {"options", options}});
    // Only field keys go in here; a slot carries its own required flag. For ltx_custom_audio_video
    // the list is just "prompt".
    if (f.required) required.push_back(f.key);
  }
  return oj{{"workflow_key", wf.key},
            {"display_name", wf.title},
            {"entry_title", wf.title},
            {"entry_subtitle", wf.subtitle},
            {"description", wf.description},
            {"sort_order", wf.sort_order},
            {"task_type", wf.task_type},
            {"result_kind", wf.result_kind},
            {"timeout_sec", wf.timeout_sec},
            {"complexity_label", wf.complexity_label},
            {"asset_slots", slots},
            {"param_schema", fields},
            {"required_params", required},
            {"credit_cost", wf.credit_cost},
            {"client_visible", wf.client_visible}};
}

}  // namespace bw::gateway_sim
