/* A plug-in in C built without unwind tables, as many real plug-ins are: no exception can pass
 * through its frames, so a callback that lets one escape ends the host in std::terminate. Its about
 * selector calls back into the host and records in the file named by VEMAR_PROBE_REPORT what each
 * callback answered, then "done" once it is back in control:
 *   VEMAR_PROBE_ACTION=filespec   ask for the plug-in's file (message 4021, a nested exchange)
 *   VEMAR_PROBE_ACTION=suites     acquire a suite and take a block through the basic suite
 * The records are declared here from the interface's published layout, in C. */

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef int32_t SPErr;

struct SPBasicSuite
{
    SPErr (*AcquireSuite)(const char* name, int32_t version, const void** suite);
    SPErr (*ReleaseSuite)(const char* name, int32_t version);
    int32_t (*IsEqual)(const char* token1, const char* token2);
    SPErr (*AllocateBlock)(int32_t size, void** block);
    SPErr (*FreeBlock)(void* block);
    SPErr (*ReallocateBlock)(void* block, int32_t newSize, void** newBlock);
    SPErr (*Undefined)(void);
};

struct AboutRecord
{
    void* platformData;
    struct SPBasicSuite* sSPBasic;
    void* plugInRef;
    char reserved[244];
};

struct FileSpecification
{
    char path[300];
};

typedef SPErr (*FileQuery)(void* plugin, struct FileSpecification* fileSpec);

static void record(const char* line, long value)
{
    const char* path = getenv("VEMAR_PROBE_REPORT");
    FILE* file;
    if (path == NULL || *path == '\0')
        return;
    file = fopen(path, "a");
    if (file == NULL)
        return;
    fprintf(file, "%s %ld\n", line, value);
    fclose(file);
}

static void askForTheFile(struct SPBasicSuite* basic)
{
    const void* suite = NULL;
    struct FileSpecification spec;
    SPErr acquired = basic->AcquireSuite("SP Plug-ins Suite", 5, &suite);
    record("acquire =", (long)acquired);
    if (acquired != 0 || suite == NULL)
        return;
    memset(spec.path, '#', sizeof spec.path);
    record("filespec =", (long)((const FileQuery*)suite)[8](NULL, &spec));
}

static void useTheBasicSuite(struct SPBasicSuite* basic)
{
    const void* suite = NULL;
    void* block = NULL;
    record("acquire =", (long)basic->AcquireSuite("SP Access Suite", 3, &suite));
    record("allocate =", (long)basic->AllocateBlock(64, &block));
    if (block != NULL)
        record("free =", (long)basic->FreeBlock(block));
}

__attribute__((visibility("default"))) void PluginMain(int16_t selector, void* block, intptr_t* data, int16_t* result)
{
    const char* action = getenv("VEMAR_PROBE_ACTION");
    struct AboutRecord* about = (struct AboutRecord*)block;
    (void)data;
    *result = 0;
    record("selector", (long)selector);
    if (selector != 0 || about->sSPBasic == NULL)
        return;
    if (action != NULL && strcmp(action, "filespec") == 0)
        askForTheFile(about->sSPBasic);
    else if (action != NULL && strcmp(action, "suites") == 0)
        useTheBasicSuite(about->sSPBasic);
    record("done", 0L);
}
