#include "trawlmere_gui.h"

void trawlmere_gui::slotExportDefinition(void)
{
}

void trawlmere_gui::populateExportTables(const QString &databasePath)
{
  Q_UNUSED(databasePath);
}

void trawlmere_gui::slotExportTableSelected(void)
{
}

void trawlmere_gui::slotSelectExportDatabase(void)
{
}

void trawlmere_gui::slotSaveExportDefinition(void)
{
}

void trawlmere_gui::slotDeleteExportedUrlsCheckBoxClicked(bool state)
{
  Q_UNUSED(state);
}

void trawlmere_gui::slotExport(void)
{
}
