// Installs the asset tables that the lookup reaches through its hooks.
#pragma once

void AssetTables_Install();
