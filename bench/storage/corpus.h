// Meeting lines for the store benchmarks: mostly Chinese with some English, words drawn with
// Zipf-like weights (a few very common, a long tail of rare ones), a translation on a third of
// them, the way a few years of recorded meetings read.
#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace orvelle::bench {

inline const std::vector<const char*>& chinese_words() {
  static const std::vector<const char*> w = {
      "我们",   "这个", "会议", "然后",   "就是",         "一下",       "问题", "项目",   "需要",   "可以",   "没有",
      "大家",   "时候", "今天", "现在",   "已经",         "客户",       "进度", "方案",   "数据",   "产品",   "测试",
      "上线",   "预算", "下周", "确认",   "讨论",         "负责",       "安排", "资源",   "计划",   "目标",   "团队",
      "版本",   "功能", "用户", "反馈",   "优化",         "设计",       "开发", "接口",   "文档",   "流程",   "风险",
      "成本",   "市场", "销售", "合同",   "签约",         "报价",       "审批", "采购",   "供应商", "服务器", "数据库",
      "部署",   "监控", "告警", "性能",   "稳定",         "迁移",       "备份", "权限",   "账号",   "登录",   "支付",
      "订单",   "物流", "库存", "财务",   "报表",         "季度",       "年度", "总结",   "复盘",   "指标",   "增长",
      "留存",   "转化", "渠道", "品牌",   "活动",         "推广",       "预热", "发布会", "直播",   "短视频", "小程序",
      "安卓",   "苹果", "兼容", "适配",   "排期",         "里程碑",     "延期", "加班",   "招聘",   "面试",   "培训",
      "绩效",   "考核", "晋升", "出差",   "报销",         "发票",       "签字", "盖章",   "法务",   "合规",   "审计",
      "隐私",   "安全", "漏洞", "修复",   "回滚",         "灰度",       "压测", "容量",   "扩容",   "缓存",   "队列",
      "日志",   "链路", "埋点", "看板",   "周报",         "例会",       "评审", "立项",   "验收",   "交付",   "运维",
      "值班",   "故障", "复现", "定位",   "根因",         "改进",       "跟进", "同步",   "对齐",   "拉通",   "闭环",
      "抓手",   "赋能", "沉淀", "颗粒度", "季度销售目标", "客户满意度", "北京", "上海",   "深圳",   "杭州",   "张总",
      "李经理", "王工", "的",   "了",     "是",           "在",         "和",   "也",     "都",     "还",     "要",
      "吗",     "吧",   "呢",   "嗯",     "对",           "好",         "那",   "就",     "把",     "给",     "让",
      "跟",     "从",   "到",   "一个",   "两个",         "三天",       "五月", "周三",   "月底",   "之前",   "之后",
      "尽快",   "明确", "具体", "整体",   "主要",         "重点",       "关键", "核心"};
  return w;
}

inline const std::vector<const char*>& english_words() {
  static const std::vector<const char*> w = {
      "the",     "plan",  "budget",  "next",   "week",    "release", "customer", "deadline", "design",  "review",
      "roadmap", "API",   "SDK",     "bug",    "fix",     "demo",    "launch",   "sprint",   "backlog", "QA",
      "PM",      "OKR",   "KPI",     "ROI",    "feature", "deploy",  "server",   "cloud",    "data",    "model",
      "test",    "merge", "branch",  "ticket", "sync",    "meeting", "report",   "team",     "goal",    "risk",
      "cost",    "iOS",   "Android", "web",    "app",     "Q3",      "Q4",       "v2"};
  return w;
}

// Draws indices 0..n-1 with weight 1 / (rank + 2); ranks are a fixed shuffle of the indices.
class Zipf {
 public:
  // Seed 0 keeps rank = index.
  Zipf(size_t n, uint32_t seed) : rank_(n) {
    for (size_t i = 0; i < n; ++i) rank_[i] = i;
    if (seed != 0) std::shuffle(rank_.begin(), rank_.end(), std::mt19937(seed));
    double sum = 0;
    for (size_t i = 0; i < n; ++i) cum_.push_back(sum += 1.0 / (static_cast<double>(i) + 2.0));
  }
  size_t draw(std::mt19937& rng) const {
    const double u = std::uniform_real_distribution<double>(0, cum_.back())(rng);
    const size_t r = static_cast<size_t>(std::lower_bound(cum_.begin(), cum_.end(), u) - cum_.begin());
    return rank_[std::min(r, rank_.size() - 1)];
  }

 private:
  std::vector<size_t> rank_;
  std::vector<double> cum_;
};

// Names of people, places and products: a long tail of rare terms, 2 or 3 characters each.
inline const std::vector<std::string>& names() {
  static const std::vector<std::string> pool = [] {
    const char* chars[] = {"张", "王", "李", "赵", "刘", "陈", "杨", "黄", "周", "吴", "徐", "孙", "马", "胡", "朱",
                           "郭", "何", "罗", "高", "林", "伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋",
                           "勇", "艳", "杰", "娟", "涛", "明", "超", "秀", "霞", "平", "刚", "桂", "英", "华", "玉",
                           "萍", "红", "鹏", "飞", "宇", "浩", "凯", "晨", "欣", "怡", "佳", "琪", "瑞", "博", "文",
                           "辰", "睿", "航", "泽", "翔", "嘉", "峰", "雪", "梅", "兰", "云", "海", "山", "川", "星",
                           "科", "技", "达", "通", "信", "联", "创", "智", "汇", "源", "鑫", "隆", "盛", "恒", "泰"};
    std::mt19937 rng(29);
    std::vector<std::string> out;
    for (int i = 0; i < 30000; ++i) {
      std::string n;
      for (int k = 0, len = 2 + static_cast<int>(rng() % 2); k < len; ++k) n += chars[rng() % std::size(chars)];
      out.push_back(n);
    }
    return out;
  }();
  return pool;
}

// The first name of `chars` characters from rank `from` on: rarer the higher the rank.
inline std::string name_of_length(size_t chars, size_t from) {
  for (size_t i = from; i < names().size(); ++i)
    if (names()[i].size() == chars * 3) return names()[i];
  return "";
}

class Corpus {
 public:
  explicit Corpus(uint32_t seed)
      : rng_(seed), zh_(chinese_words().size(), 17), en_(english_words().size(), 23), names_(names().size(), 0) {}

  // One recognised line: 4 to 15 words, Chinese run together, English between blanks.
  std::string original() {
    std::string s;
    const int n = 4 + static_cast<int>(rng_() % 12);
    bool last_en = false;
    for (int i = 0; i < n; ++i) {
      const bool en = rng_() % 8 == 0;
      if (en) {
        if (!s.empty()) s += ' ';
        s += english_words()[en_.draw(rng_)];
      } else {
        if (last_en) s += ' ';
        s += rng_() % 24 == 0 ? names()[names_.draw(rng_)] : chinese_words()[zh_.draw(rng_)];
        if (rng_() % 9 == 0) s += "，";
      }
      last_en = en;
    }
    if (rng_() % 4 == 0) s += std::to_string(rng_() % 100);
    return s;
  }

  // A translation on about a third of the lines, else empty.
  std::string translation() {
    if (rng_() % 3 != 0) return "";
    std::string s;
    const int n = 3 + static_cast<int>(rng_() % 8);
    for (int i = 0; i < n; ++i) {
      if (i) s += ' ';
      s += english_words()[en_.draw(rng_)];
    }
    return s;
  }

 private:
  std::mt19937 rng_;
  Zipf zh_, en_, names_;
};

}  // namespace orvelle::bench
