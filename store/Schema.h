#pragma once

#include "Sqlite.h"

#include <span>

// The store's schema as a table of steps: a store at version N runs every step above N, each in a
// transaction of its own that also sets PRAGMA user_version, so a store is always at one version.
namespace tarnbox::store {

struct SchemaStep
{
    int version;
    const char* sql;
};

// 'Tarn': marks a file as a Tarnbox store (PRAGMA application_id).
inline constexpr int kApplicationId = 0x5461726E;

std::span<const SchemaStep> SchemaSteps();
int CurrentSchemaVersion();

int SchemaVersion(Db& db);
// Runs the steps above the store's version, up to upTo (all when 0). A step that fails is rolled
// back with its version and throws StoreError.
void Migrate(Db& db, std::span<const SchemaStep> steps, int upTo = 0);

} // namespace tarnbox::store
