#include "Animation/Curve.h"

namespace Quenstrel::Common
{

// The one curve the library uses, compiled here once so that its code is checked with the
// library's warnings.
template class tCurveArrayKey<double>;
template class tCurve<double>;

}  // namespace Quenstrel::Common
