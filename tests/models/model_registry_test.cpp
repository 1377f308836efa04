/*
 * Checks the list of known models: its starting catalogue, adding and replacing entries, install
 * marks, lookup by exact name, and use from several threads at once. The expected positions and
 * counts follow the built-in catalogue, so a change to that catalogue means changing the numbers
 * here. Entries keep their place in one overall list, and the queries by category return them in
 * that order.
 */
#include "models/model_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace parlenza::models {
namespace {

TEST(ModelRegistry, StartsWithTheCatalogueNothingInstalled) {
  auto registry = NewModelRegistry();
  // The seventh category, for local GGUF files, is listed once it holds a model, so a fresh
  // registry shows the first six.
  const std::vector<ModelCategory> six(modelCategoryOrder().begin(),
                                       modelCategoryOrder().begin() + 6);
  EXPECT_EQ(registry->GetCategories(), six);
  auto all = registry->GetAllModels();
  ASSERT_EQ(all.size(), 30u);
  for (const ModelInfo& m : all) EXPECT_FALSE(m.isInstalled) << m.name;
  EXPECT_EQ(all.front().name, "qwen2.5:0.5b");
  EXPECT_EQ(all.back().name, "starcoder2:15b");

  auto medium = registry->GetModelsByCategory(kCategoryMedium);
  ASSERT_EQ(medium.size(), 6u);
  EXPECT_EQ(medium[4].name, "phi3");
  EXPECT_TRUE(registry->GetModelsByCategory(kCategoryLocalGguf).empty());
  EXPECT_TRUE(registry->GetModelsByCategory("no such category").empty());
}

TEST(ModelRegistry, AddAndUpdateFollowExactNames) {
  ModelRegistry registry;
  registry.AddModel("GGUF: m.gguf", kCategoryLocalGguf, true, true, "/x/m.gguf");
  EXPECT_EQ(registry.GetCategories().back(), kCategoryLocalGguf);
  EXPECT_EQ(registry.GetCategories().size(), 7u);

  // Replacing keeps the position and takes every field, the category included.
  registry.AddModel("phi3", kCategoryCoding, true, false, "");
  auto all = registry.GetAllModels();
  ASSERT_EQ(all.size(), 31u);
  // Three tiny and six small models come first, so the medium ones start at index 9, and phi3, the
  // fifth of them, is at 13.
  EXPECT_EQ(all[13], (ModelInfo{"phi3", kCategoryCoding, true, false, ""}));
  EXPECT_EQ(registry.GetModelsByCategory(kCategoryMedium).size(), 5u);
  // Its old position lies before the other coding models, so it now leads that category.
  EXPECT_EQ(registry.GetModelsByCategory(kCategoryCoding).front().name, "phi3");

  // Updating an unknown name adds no entry.
  registry.UpdateInstallStatus("not-known", true);
  EXPECT_EQ(registry.GetAllModels().size(), 31u);
  EXPECT_FALSE(registry.GetModel("not-known"));

  EXPECT_FALSE(registry.GetModel("phi3:latest"));
  EXPECT_FALSE(registry.GetModel("PHI3"));
  registry.UpdateInstallStatus("gemma2:2b", true);
  EXPECT_TRUE(registry.GetModel("gemma2:2b")->isInstalled);
}

TEST(ModelRegistry, ReadersAndWritersOnManyThreads) {
  ModelRegistry registry;
  std::atomic<bool> stop{false};
  std::vector<std::jthread> threads;
  for (int w = 0; w < 2; ++w)
    threads.emplace_back([&, w] {
      for (int i = 0; i < 300; ++i) {
        // Each writer goes through its 50 names six times, so the later rounds replace entries
        // instead of adding them.
        registry.AddModel("w" + std::to_string(w) + "-" + std::to_string(i % 50), kCategoryCoding,
                          i % 2 == 0, false, {});
        registry.UpdateInstallStatus("llama3.2:1b", i % 2 == 0);
      }
    });
  std::atomic<int> inconsistent{0};
  for (int r = 0; r < 3; ++r)
    threads.emplace_back([&] {
      while (!stop) {
        for (const ModelInfo& m : registry.GetModelsByCategory(kCategoryCoding))
          if (m.category != kCategoryCoding) ++inconsistent;
        // The writers touch no category that was empty at the start, so the count must stay at six
        // throughout.
        if (registry.GetCategories().size() != 6u) ++inconsistent;
        if (auto m = registry.GetModel("llama3.2:1b"); !m || m->category != kCategorySmall)
          ++inconsistent;
      }
    });
  // The writers were started first, so they are threads 0 and 1. Joining them before setting stop
  // keeps the readers running for as long as anything is written.
  threads[0].join();
  threads[1].join();
  stop = true;
  // Destroying a jthread joins it, so the readers are done before their count is read and before
  // the variables they refer to go away.
  threads.clear();
  EXPECT_EQ(inconsistent.load(), 0);
  EXPECT_EQ(registry.GetAllModels().size(), 130u);  // 30 + 2 writers × 50 names
}

}  // namespace
}  // namespace parlenza::models
