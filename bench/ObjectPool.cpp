// An object pool against new and delete: one obtain, AddRef and the Release that returns the
// object, against allocating and deleting an object of the same class; single-threaded, so the
// pool's lock is never contended.
#include <benchmark/benchmark.h>

#include "Base/ObjectPool.h"

using namespace Quenstrel::Common;

namespace
{

class cPayload : public cPoolableObject
{
public:
    char mData[256];
};

class cPayloadPool : public cObjectPoolBase
{
public:
    ~cPayloadPool() override = default;

protected:
    cPoolableObject* CreateObject() override { return new cPayload; }
};

void BM_cObjectPoolObtainRelease(benchmark::State& state)
{
    cPayloadPool pool;
    for (auto _ : state)
    {
        cPoolableObject* object = pool.ObtainObject();
        object->AddRef();
        benchmark::DoNotOptimize(object);
        object->Release();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_newDelete(benchmark::State& state)
{
    for (auto _ : state)
    {
        cPayload* object = new cPayload;
        object->AddRef();
        benchmark::DoNotOptimize(object);
        object->Release();  // deletes it
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_cObjectPoolObtainRelease);
BENCHMARK(BM_newDelete);

BENCHMARK_MAIN();
