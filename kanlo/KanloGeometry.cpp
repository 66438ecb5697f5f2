// The Kanlo classes "Transform" and "Path".

#include "kanlo/KanloGeometry.hpp"

#include "drawing/Transform.hpp"
#include "drawing/XPath.hpp"
#include "scripting/LuaWrapper.hpp"

namespace {

// Binds the native drawing classes Transform and XPath to Lua by instantiating one wrapper
// template per member function and storing it under a script name. Each opener first declares its
// class in the state, then adds constructors, destructor entries and methods to it. The code keeps
// no state of its own, so everything it registers lives in the Lua state passed in. Script names
// are plain strings, which the compiler cannot check against the member beside them.
const char* const module = "Kanlo";

}  // namespace

void openTransformClass(lua_State* L)
{
    using namespace LuaWrapper;
    typedef Transform T;
    // No class name is passed here: it comes from the class record, so recordClasses must have run
    // earlier. The exports below need the class declared first.
    DeclareToLua<T>(L, module);
    ExportToLua<CtorWrapper_0<T>>(L, module, "new");
    ExportToLua<CtorWrapper_1<T, T&>>(L, module, "newWithTransform");
    ExportToLua<DtorWrapper<T>>(L, module, "delete");
    ExportToLua<DtorWrapper<T>>(L, module, "__gc");
    ExportToLua<MethodWrapper_0_0<T, &T::reset>>(L, module, "reset");
    // The wrapper's digits give results, then converted arguments: 0_6 returns nothing and
    // converts six.
    ExportToLua<MethodWrapper_0_6<T, &T::set>>(L, module, "set");
    // N marks a method that pushes its own results and returns their count.
    ExportToLua<MethodWrapper_N_0<T, &T::get>>(L, module, "get");
    ExportToLua<MethodWrapper_0_1<T, &T::rotate>>(L, module, "rotate");
    ExportToLua<MethodWrapper_N_1<T, &T::scale>>(L, module, "scale");
    ExportToLua<MethodWrapper_0_2<T, &T::translate>>(L, module, "translate");
    ExportToLua<MethodWrapper_N_2<T, &T::transform>>(L, module, "transform");
    ExportToLua<MethodWrapper_N_0<T, &T::scaling>>(L, module, "scaling");
    ExportToLua<MethodWrapper_N_0<T, &T::rotation>>(L, module, "rotation");
    ExportToLua<MethodWrapper_N_0<T, &T::translation>>(L, module, "translation");
    ExportToLua<MethodWrapper_0_1<T, &T::multiply>>(L, module, "multiply");
    ExportToLua<MethodWrapper_0_0<T, &T::invert>>(L, module, "invert");
}

// Registers no constructor that takes arguments, so a path gets its content through later method
// calls.
void openPathClass(lua_State* L)
{
    using namespace LuaWrapper;
    typedef XPath P;
    DeclareToLua<P>(L, module);
    ExportToLua<CtorWrapper_0<P>>(L, module, "new");
    ExportToLua<DtorWrapper<P>>(L, module, "delete");
    ExportToLua<DtorWrapper<P>>(L, module, "__gc");
    ExportToLua<MethodWrapper_0_2<P, &P::move_to>>(L, module, "moveTo");
    ExportToLua<MethodWrapper_0_2<P, &P::line_to>>(L, module, "lineTo");
    ExportToLua<MethodWrapper_0_2<P, &P::line_rel>>(L, module, "lineRel");
    ExportToLua<MethodWrapper_0_7<P, &P::arc_rel>>(L, module, "arcRel");
    ExportToLua<MethodWrapper_0_7<P, &P::arc_to>>(L, module, "arcTo");
    ExportToLua<MethodWrapper_0_1<P, &P::transform>>(L, module, "transform");
    ExportToLua<MethodWrapper_0_4<P, &P::curve3>>(L, module, "curve3");
    ExportToLua<MethodWrapper_0_4<P, &P::curve3_rel>>(L, module, "curve3Rel");
    ExportToLua<MethodWrapper_0_6<P, &P::curve4>>(L, module, "curve4");
    ExportToLua<MethodWrapper_0_6<P, &P::curve4_rel>>(L, module, "curve4Rel");
    ExportToLua<MethodWrapper_0_4<P, &P::rect>>(L, module, "rect");
    ExportToLua<MethodWrapper_N_5<P, &P::rounded_rect>>(L, module, "roundedRect");
    ExportToLua<MethodWrapper_0_0<P, &P::close>>(L, module, "close");
    ExportToLua<MethodWrapper_0_0<P, &P::reset>>(L, module, "reset");
    // A second script name for the same native method, so a change to reset affects both.
    ExportToLua<MethodWrapper_0_0<P, &P::reset>>(L, module, "clear");
    ExportToLua<MethodWrapper_N_0<P, &P::getLast>>(L, module, "getLast");
    ExportToLua<MethodWrapper_1_0<P, &P::isEmpty>>(L, module, "isEmpty");
    ExportToLua<MethodWrapper_0_2<P, &P::clip>>(L, module, "clip");
    ExportToLua<MethodWrapper_0_1<P, &P::strokePath>>(L, module, "strokePath");
    ExportToLua<MethodWrapper_N_0<P, &P::getBounds>>(L, module, "getBounds");
    ExportToLua<MethodWrapper_0_1<P, &P::addToPath>>(L, module, "addToPath");
    // With 0 converted arguments, the wrapper checks only the receiver; setLineStyle itself must
    // read whatever the script passes, as must setLineDash.
    ExportToLua<MethodWrapper_N_0<P, &P::setLineStyle>>(L, module, "setLineStyle");
    ExportToLua<MethodWrapper_N_0<P, &P::setLineDash>>(L, module, "setLineDash");
}
