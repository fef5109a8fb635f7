#pragma once

#include <QString>

struct AppContext;

// The start-up steps that need no window, shared by the window's start and the
// headless scanner: every scanning setting into AppSettings, AppDatabase
// opened and upgraded, and the first-run setup of the save-to directories.
// Throws AppError; returns an empty text, or why the secret store could not
// be read.
QString OpenAppData(AppContext& ctx, const QString& connectionName);
