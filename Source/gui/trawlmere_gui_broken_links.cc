#include "trawlmere_gui.h"

void trawlmere_gui::slotShowBrokenLinksWindow(void)
{
}

void trawlmere_gui::slotRefreshBrokenUrls(void)
{
}

void trawlmere_gui::populateBrokenUrls()
{
}

void trawlmere_gui::slotRemoveAllBrokenUrls(void)
{
}

void trawlmere_gui::slotRemoveSelectedBrokenUrls(void)
{
}
