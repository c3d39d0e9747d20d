// Keeps tarnbox_ui non-empty until the windows land.
namespace tarnbox::ui {
int uiPlaceholder()
{
    return 0;
}
} // namespace tarnbox::ui
