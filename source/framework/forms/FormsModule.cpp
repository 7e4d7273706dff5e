#include "framework/forms/FormsModule.h"

#include "framework/core/ClassBuilder.h"
#include "framework/forms/Forms.h"
#include "framework/forms/Platform.h"
#include "framework/forms/StdCtrls.h"
#include "platform/window/Window.h"

namespace Fw::FormsModule {

void Initialize() {
    RegisterEnum<TAlignLayout>({"None", "Top", "Left", "Right", "Bottom", "MostTop", "MostBottom", "MostLeft",
                                "MostRight", "Client", "Contents", "Center", "VertCenter", "HorzCenter",
                                "Horizontal", "Vertical"});
    RegisterEnum<TAnchorKind>({"akLeft", "akTop", "akRight", "akBottom"});
    RegisterEnum<TTextAlign>({"Center", "Leading", "Trailing"});
    RegisterEnum<TBrushKind>({"None", "Solid"});
    RegisterEnum<TFmxFormBorderStyle>({"None", "Single", "Sizeable", "ToolWindow", "SizeToolWin"});
    RegisterEnum<TFormPosition>({"Designed", "Default", "DefaultPosOnly", "DefaultSizeOnly", "ScreenCenter",
                                 "DesktopCenter", "MainFormCenter", "OwnerFormCenter"});
    TBounds::RegisterClass();
    TPosition::RegisterClass();
    TBrush::RegisterClass();
    TControl::RegisterClass();
    TLabel::RegisterClass();
    TForm::RegisterClass();
    TApplication::RegisterClass();
    TPlatformServices::Current().AddPlatformService("IFMXTimerService", CreateTimerService());
}

void Finalize() {
    FreeApplication();
    TPlatformServices::Current().RemovePlatformService("IFMXTimerService");
    UnregisterClass(TApplication::ClassInfo());
    UnregisterClass(TForm::ClassInfo());
    UnregisterClass(TLabel::ClassInfo());
    UnregisterClass(TControl::ClassInfo());
    UnregisterClass(TBrush::ClassInfo());
    UnregisterClass(TPosition::ClassInfo());
    UnregisterClass(TBounds::ClassInfo());
    Platform::Window::Shutdown();
}

}  // namespace Fw::FormsModule
