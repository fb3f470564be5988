// Cross-checks our layer against an independent C description of the same
// binary interface (Debian's dpf-source): interface IDs, record layouts,
// vtable slots and the constants both describe.
#include "tests/host/memory_stream.h"
#include "tests/host/parameter_changes.h"
#include "tests/vst3/vtable_slot.h"
#include "vst3/vst3.h"

#include "travesty/audio_processor.h"
#include "travesty/base.h"
#include "travesty/bstream.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/events.h"
#include "travesty/factory.h"
#include "travesty/message.h"
#include "travesty/unit.h"
#include "travesty/view.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

namespace v = zel::vst;
using zel::vst::test::slot;

// Compares the 16 raw bytes in memory, so the byte order inside an ID counts as well as its
// digits. The length is written out because an array parameter decays to a pointer, and
// sizeof(theirs) would give the pointer's size.
bool sameId(const v::Uid& ours, const v3_tuid theirs) {
    return std::memcmp(ours.bytes(), theirs, 16) == 0;
}

// Adds the v:: prefix and ::iid itself, so callers pass the bare interface name, which is also
// printed on failure. EXPECT rather than ASSERT lets one run report all the IDs that differ.
#define EXPECT_SAME_ID(Ours, theirs) EXPECT_TRUE(sameId(v::Ours::iid, theirs)) << #Ours

// Hosts and plug-ins find interfaces through these IDs in queryInterface. A wrong byte here would
// make a lookup fail at run time with no compile error, even when the vtables agree.
TEST(VstCrossCheck, InterfaceIds) {
    EXPECT_SAME_ID(FUnknown, v3_funknown_iid);
    EXPECT_SAME_ID(IPluginBase, v3_plugin_base_iid);
    EXPECT_SAME_ID(IPluginFactory, v3_plugin_factory_iid);
    EXPECT_SAME_ID(IPluginFactory2, v3_plugin_factory_2_iid);
    EXPECT_SAME_ID(IPluginFactory3, v3_plugin_factory_3_iid);
    EXPECT_SAME_ID(IBStream, v3_bstream_iid);
    EXPECT_SAME_ID(IComponent, v3_component_iid);
    EXPECT_SAME_ID(IAudioProcessor, v3_audio_processor_iid);
    EXPECT_SAME_ID(IProcessContextRequirements, v3_process_context_requirements_iid);
    EXPECT_SAME_ID(IEditController, v3_edit_controller_iid);
    EXPECT_SAME_ID(IComponentHandler, v3_component_handler_iid);
    EXPECT_SAME_ID(IComponentHandler2, v3_component_handler2_iid);
    EXPECT_SAME_ID(IConnectionPoint, v3_connection_point_iid);
    EXPECT_SAME_ID(IUnitInfo, v3_unit_information_iid);
    EXPECT_SAME_ID(IParameterChanges, v3_param_changes_iid);
    EXPECT_SAME_ID(IParamValueQueue, v3_param_value_queue_iid);
    EXPECT_SAME_ID(IEventList, v3_event_list_iid);
    EXPECT_SAME_ID(IPlugView, v3_plugin_view_iid);
    EXPECT_SAME_ID(IPlugFrame, v3_plugin_frame_iid);
    EXPECT_SAME_ID(IPlugViewContentScaleSupport, v3_plugin_view_content_scale_iid);
    EXPECT_SAME_ID(IRunLoop, v3_run_loop_iid);
    EXPECT_SAME_ID(IEventHandler, v3_event_handler_iid);
    EXPECT_SAME_ID(ITimerHandler, v3_timer_handler_iid);
}

// Catches extra or missing trailing fields and a different tail padding, which the offset checks
// cannot see.
#define EXPECT_SAME_SIZE(Ours, theirs) EXPECT_EQ(sizeof(v::Ours), sizeof(theirs)) << #Ours
// Catches two swapped fields of equal width, which leave the total size unchanged. The field names
// differ on the two sides, so each row pairs them by hand.
#define EXPECT_SAME_OFFSET(Ours, ourField, theirs, theirField)                                     \
    EXPECT_EQ(offsetof(v::Ours, ourField), offsetof(theirs, theirField)) << #Ours "::" #ourField

// With three 4-byte integers ahead of an 8-byte-aligned double, the offsets are 0, 4, 8 and 16 and
// the size is 24. The 4 bytes of padding before the sample rate are part of the layout, so
// changing the packing would break this test.
TEST(VstCrossCheck, ProcessSetup) {
    EXPECT_SAME_SIZE(ProcessSetup, v3_process_setup);
    EXPECT_SAME_OFFSET(ProcessSetup, processMode, v3_process_setup, process_mode);
    EXPECT_SAME_OFFSET(ProcessSetup, symbolicSampleSize, v3_process_setup, symbolic_sample_size);
    EXPECT_SAME_OFFSET(ProcessSetup, maxSamplesPerBlock, v3_process_setup, max_block_size);
    EXPECT_SAME_OFFSET(ProcessSetup, sampleRate, v3_process_setup, sample_rate);
}

// On a 64-bit build the five 4-byte integers end at byte 20, padding moves the first pointer to
// 24, and seven pointers bring the size to 80. The last test passes a v3_process_data straight to
// our process(), which works only while this layout holds.
TEST(VstCrossCheck, ProcessData) {
    EXPECT_SAME_SIZE(ProcessData, v3_process_data);
    EXPECT_SAME_OFFSET(ProcessData, processMode, v3_process_data, process_mode);
    EXPECT_SAME_OFFSET(ProcessData, symbolicSampleSize, v3_process_data, symbolic_sample_size);
    EXPECT_SAME_OFFSET(ProcessData, numSamples, v3_process_data, nframes);
    EXPECT_SAME_OFFSET(ProcessData, numInputs, v3_process_data, num_input_buses);
    EXPECT_SAME_OFFSET(ProcessData, numOutputs, v3_process_data, num_output_buses);
    EXPECT_SAME_OFFSET(ProcessData, inputs, v3_process_data, inputs);
    EXPECT_SAME_OFFSET(ProcessData, outputs, v3_process_data, outputs);
    EXPECT_SAME_OFFSET(ProcessData, inputParameterChanges, v3_process_data, input_params);
    EXPECT_SAME_OFFSET(ProcessData, outputParameterChanges, v3_process_data, output_params);
    EXPECT_SAME_OFFSET(ProcessData, inputEvents, v3_process_data, input_events);
    EXPECT_SAME_OFFSET(ProcessData, outputEvents, v3_process_data, output_events);
    EXPECT_SAME_OFFSET(ProcessData, processContext, v3_process_data, ctx);
}

// In VST3 the 32-bit and 64-bit channel pointers share one union, so both rows should give the
// same offset. Splitting them into separate fields would change the size and move the 64-bit
// pointer.
TEST(VstCrossCheck, AudioBusBuffers) {
    EXPECT_SAME_SIZE(AudioBusBuffers, v3_audio_bus_buffers);
    EXPECT_SAME_OFFSET(AudioBusBuffers, numChannels, v3_audio_bus_buffers, num_channels);
    EXPECT_SAME_OFFSET(AudioBusBuffers, silenceFlags, v3_audio_bus_buffers, channel_silence_bitset);
    EXPECT_SAME_OFFSET(AudioBusBuffers, channelBuffers32, v3_audio_bus_buffers, channel_buffers_32);
    EXPECT_SAME_OFFSET(AudioBusBuffers, channelBuffers64, v3_audio_bus_buffers, channel_buffers_64);
}

// The bus name is a fixed array inside the record, so the offset of the bus type after it also
// checks the array's length and character width.
TEST(VstCrossCheck, BusInfoAndRoutingInfo) {
    EXPECT_SAME_SIZE(BusInfo, v3_bus_info);
    EXPECT_SAME_OFFSET(BusInfo, mediaType, v3_bus_info, media_type);
    EXPECT_SAME_OFFSET(BusInfo, direction, v3_bus_info, direction);
    EXPECT_SAME_OFFSET(BusInfo, channelCount, v3_bus_info, channel_count);
    EXPECT_SAME_OFFSET(BusInfo, name, v3_bus_info, bus_name);
    EXPECT_SAME_OFFSET(BusInfo, busType, v3_bus_info, bus_type);
    EXPECT_SAME_OFFSET(BusInfo, flags, v3_bus_info, flags);
    EXPECT_SAME_SIZE(RoutingInfo, v3_routing_info);
    EXPECT_SAME_OFFSET(RoutingInfo, busIndex, v3_routing_info, bus_idx);
    EXPECT_SAME_OFFSET(RoutingInfo, channel, v3_routing_info, channel);
}

// The three strings are 128 UTF-16 units, 256 bytes each. With the 4-byte id at 0 they start at 4,
// 260 and 516, the step count is at 772, the default value at 776, and the unit id and flags at
// 784 and 788. A wrong string length shifts everything behind it.
TEST(VstCrossCheck, ParameterInfo) {
    EXPECT_SAME_SIZE(ParameterInfo, v3_param_info);
    EXPECT_SAME_OFFSET(ParameterInfo, id, v3_param_info, param_id);
    EXPECT_SAME_OFFSET(ParameterInfo, title, v3_param_info, title);
    EXPECT_SAME_OFFSET(ParameterInfo, shortTitle, v3_param_info, short_title);
    EXPECT_SAME_OFFSET(ParameterInfo, units, v3_param_info, units);
    EXPECT_SAME_OFFSET(ParameterInfo, stepCount, v3_param_info, step_count);
    EXPECT_SAME_OFFSET(ParameterInfo, defaultNormalizedValue, v3_param_info,
                       default_normalised_value);
    EXPECT_SAME_OFFSET(ParameterInfo, unitId, v3_param_info, unit_id);
    EXPECT_SAME_OFFSET(ParameterInfo, flags, v3_param_info, flags);
}

// These records are mostly fixed character arrays placed back to back, so the offset of a field
// also verifies the lengths of the arrays before it. The size check covers the last one, which has
// no field after it.
TEST(VstCrossCheck, FactoryRecords) {
    EXPECT_SAME_SIZE(PFactoryInfo, v3_factory_info);
    EXPECT_SAME_OFFSET(PFactoryInfo, vendor, v3_factory_info, vendor);
    EXPECT_SAME_OFFSET(PFactoryInfo, url, v3_factory_info, url);
    EXPECT_SAME_OFFSET(PFactoryInfo, email, v3_factory_info, email);
    EXPECT_SAME_OFFSET(PFactoryInfo, flags, v3_factory_info, flags);

    EXPECT_SAME_SIZE(PClassInfo, v3_class_info);
    EXPECT_SAME_OFFSET(PClassInfo, cardinality, v3_class_info, cardinality);
    EXPECT_SAME_OFFSET(PClassInfo, category, v3_class_info, category);
    EXPECT_SAME_OFFSET(PClassInfo, name, v3_class_info, name);

    EXPECT_SAME_SIZE(PClassInfo2, v3_class_info_2);
    EXPECT_SAME_OFFSET(PClassInfo2, cid, v3_class_info_2, class_id);
    EXPECT_SAME_OFFSET(PClassInfo2, cardinality, v3_class_info_2, cardinality);
    EXPECT_SAME_OFFSET(PClassInfo2, category, v3_class_info_2, category);
    EXPECT_SAME_OFFSET(PClassInfo2, name, v3_class_info_2, name);
    EXPECT_SAME_OFFSET(PClassInfo2, classFlags, v3_class_info_2, class_flags);
    EXPECT_SAME_OFFSET(PClassInfo2, subCategories, v3_class_info_2, sub_categories);
    EXPECT_SAME_OFFSET(PClassInfo2, vendor, v3_class_info_2, vendor);
    EXPECT_SAME_OFFSET(PClassInfo2, version, v3_class_info_2, version);
    EXPECT_SAME_OFFSET(PClassInfo2, sdkVersion, v3_class_info_2, sdk_version);

    // This variant carries UTF-16 text where PClassInfo2 carries 8-bit text, so its later fields
    // lie at other offsets and cannot be inferred from the checks above.
    EXPECT_SAME_SIZE(PClassInfoW, v3_class_info_3);
    EXPECT_SAME_OFFSET(PClassInfoW, name, v3_class_info_3, name);
    EXPECT_SAME_OFFSET(PClassInfoW, classFlags, v3_class_info_3, class_flags);
    EXPECT_SAME_OFFSET(PClassInfoW, subCategories, v3_class_info_3, sub_categories);
    EXPECT_SAME_OFFSET(PClassInfoW, vendor, v3_class_info_3, vendor);
    EXPECT_SAME_OFFSET(PClassInfoW, version, v3_class_info_3, version);
    EXPECT_SAME_OFFSET(PClassInfoW, sdkVersion, v3_class_info_3, sdk_version);
}

// The unit and program list names are embedded arrays as well, so programListId and programCount,
// which follow them, check their lengths.
TEST(VstCrossCheck, ViewAndUnitRecords) {
    EXPECT_SAME_SIZE(ViewRect, v3_view_rect);
    EXPECT_SAME_OFFSET(ViewRect, left, v3_view_rect, left);
    EXPECT_SAME_OFFSET(ViewRect, top, v3_view_rect, top);
    EXPECT_SAME_OFFSET(ViewRect, right, v3_view_rect, right);
    EXPECT_SAME_OFFSET(ViewRect, bottom, v3_view_rect, bottom);
    EXPECT_SAME_SIZE(UnitInfo, v3_unit_info);
    EXPECT_SAME_OFFSET(UnitInfo, parentUnitId, v3_unit_info, parent_unit_id);
    EXPECT_SAME_OFFSET(UnitInfo, name, v3_unit_info, name);
    EXPECT_SAME_OFFSET(UnitInfo, programListId, v3_unit_info, program_list_id);
    EXPECT_SAME_SIZE(ProgramListInfo, v3_program_list_info);
    EXPECT_SAME_OFFSET(ProgramListInfo, programCount, v3_program_list_info, programCount);
}

// One vtable slot is taken to be one pointer wide, so dividing a byte offset or a struct size by
// this turns it into a slot number. It relies on function pointers being as wide as void*, as they
// are on the usual desktop platforms.
constexpr std::size_t kPtr = sizeof(void*);
// Three slots: query_interface, ref and unref. The C structs describe just the methods an
// interface adds, so inherited slots have to be counted separately and added in front.
constexpr std::size_t kUnknown = sizeof(v3_funknown) / kPtr;
// 3 inherited slots plus initialize and terminate give 5, the first free slot for interfaces
// derived from IPluginBase.
constexpr std::size_t kBase = kUnknown + sizeof(v3_plugin_base) / kPtr;
// 3 slots plus the four methods of the first factory interface give 7, where the second factory
// interface starts.
constexpr std::size_t kFactory = kUnknown + sizeof(v3_plugin_factory) / kPtr;
// 7 plus the single method of the second factory interface gives 8, where the third one starts.
constexpr std::size_t kFactory2 = kFactory + sizeof(v3_plugin_factory_2) / kPtr;

// Our method `m` sits where the C table `table` (after `before` slots of its
// bases) has the field `field`.
#define EXPECT_SLOT(m, before, table, field)                                                       \
    EXPECT_EQ(slot(&v::m), (before) + offsetof(table, field) / kPtr) << #m

// The last method closes the table: nothing more on either side.
#define EXPECT_LAST(m, before, table)                                                              \
    EXPECT_EQ(slot(&v::m) + 1, (before) + sizeof(table) / kPtr) << #m

// Worked example: terminate is field 1 of its C table, so its slot must be 3 + 1 = 4. The closing
// check then compares 4 + 1 with 3 + 2, and a further method in the C table would make the right
// side 6. Declaration order in our interfaces decides the slots, so reordering virtual methods
// breaks these rows.
TEST(VstCrossCheck, VtablesOfBaseAndFactory) {
    EXPECT_SLOT(FUnknown::queryInterface, 0, v3_funknown, query_interface);
    EXPECT_SLOT(FUnknown::addRef, 0, v3_funknown, ref);
    EXPECT_SLOT(FUnknown::release, 0, v3_funknown, unref);
    EXPECT_SLOT(IPluginBase::initialize, kUnknown, v3_plugin_base, initialize);
    EXPECT_SLOT(IPluginBase::terminate, kUnknown, v3_plugin_base, terminate);
    EXPECT_LAST(IPluginBase::terminate, kUnknown, v3_plugin_base);

    EXPECT_SLOT(IPluginFactory::getFactoryInfo, kUnknown, v3_plugin_factory, get_factory_info);
    EXPECT_SLOT(IPluginFactory::countClasses, kUnknown, v3_plugin_factory, num_classes);
    EXPECT_SLOT(IPluginFactory::getClassInfo, kUnknown, v3_plugin_factory, get_class_info);
    EXPECT_SLOT(IPluginFactory::createInstance, kUnknown, v3_plugin_factory, create_instance);
    EXPECT_LAST(IPluginFactory::createInstance, kUnknown, v3_plugin_factory);
    // The factory interfaces form one chain, each extending the one before, so the count here
    // starts at 7 instead of 3. One table can then serve callers of all three generations.
    EXPECT_SLOT(IPluginFactory2::getClassInfo2, kFactory, v3_plugin_factory_2, get_class_info_2);
    EXPECT_LAST(IPluginFactory2::getClassInfo2, kFactory, v3_plugin_factory_2);
    EXPECT_SLOT(IPluginFactory3::getClassInfoUnicode, kFactory2, v3_plugin_factory_3,
                get_class_info_utf16);
    EXPECT_SLOT(IPluginFactory3::setHostContext, kFactory2, v3_plugin_factory_3, set_host_context);
    EXPECT_LAST(IPluginFactory3::setHostContext, kFactory2, v3_plugin_factory_3);

    // Back to an interface that derives directly from FUnknown, so its own methods start at slot
    // 3.
    EXPECT_SLOT(IBStream::read, kUnknown, v3_bstream, read);
    EXPECT_SLOT(IBStream::write, kUnknown, v3_bstream, write);
    EXPECT_SLOT(IBStream::seek, kUnknown, v3_bstream, seek);
    EXPECT_SLOT(IBStream::tell, kUnknown, v3_bstream, tell);
    EXPECT_LAST(IBStream::tell, kUnknown, v3_bstream);
}

// IComponent derives from IPluginBase and starts at slot 5; the other interfaces in this test
// derive from FUnknown and start at 3. For example, setActive is the seventh method of IComponent,
// so it sits in slot 5 + 6 = 11.
TEST(VstCrossCheck, VtablesOfComponentAndProcessor) {
    EXPECT_SLOT(IComponent::getControllerClassId, kBase, v3_component, get_controller_class_id);
    EXPECT_SLOT(IComponent::setIoMode, kBase, v3_component, set_io_mode);
    EXPECT_SLOT(IComponent::getBusCount, kBase, v3_component, get_bus_count);
    EXPECT_SLOT(IComponent::getBusInfo, kBase, v3_component, get_bus_info);
    EXPECT_SLOT(IComponent::getRoutingInfo, kBase, v3_component, get_routing_info);
    EXPECT_SLOT(IComponent::activateBus, kBase, v3_component, activate_bus);
    EXPECT_SLOT(IComponent::setActive, kBase, v3_component, set_active);
    // IEditController declares methods with these same names at other positions: setState is slot
    // 12 here and slot 6 there. The class qualifier in each row selects the table being checked.
    EXPECT_SLOT(IComponent::setState, kBase, v3_component, set_state);
    EXPECT_SLOT(IComponent::getState, kBase, v3_component, get_state);
    EXPECT_LAST(IComponent::getState, kBase, v3_component);

    using AP = v3_audio_processor;
    EXPECT_SLOT(IAudioProcessor::setBusArrangements, kUnknown, AP, set_bus_arrangements);
    EXPECT_SLOT(IAudioProcessor::getBusArrangement, kUnknown, AP, get_bus_arrangement);
    EXPECT_SLOT(IAudioProcessor::canProcessSampleSize, kUnknown, AP, can_process_sample_size);
    EXPECT_SLOT(IAudioProcessor::getLatencySamples, kUnknown, AP, get_latency_samples);
    EXPECT_SLOT(IAudioProcessor::setupProcessing, kUnknown, AP, setup_processing);
    EXPECT_SLOT(IAudioProcessor::setProcessing, kUnknown, AP, set_processing);
    EXPECT_SLOT(IAudioProcessor::process, kUnknown, AP, process);
    EXPECT_SLOT(IAudioProcessor::getTailSamples, kUnknown, AP, get_tail_samples);
    EXPECT_LAST(IAudioProcessor::getTailSamples, kUnknown, AP);

    // With a single method, the slot check and the closing check together fix the whole table at
    // four entries.
    EXPECT_SLOT(IProcessContextRequirements::getProcessContextRequirements, kUnknown,
                v3_process_context_requirements, get_process_context_requirements);
    EXPECT_LAST(IProcessContextRequirements::getProcessContextRequirements, kUnknown,
                v3_process_context_requirements);

    EXPECT_SLOT(IParamValueQueue::getParameterId, kUnknown, v3_param_value_queue, get_param_id);
    EXPECT_SLOT(IParamValueQueue::getPointCount, kUnknown, v3_param_value_queue, get_point_count);
    EXPECT_SLOT(IParamValueQueue::getPoint, kUnknown, v3_param_value_queue, get_point);
    EXPECT_SLOT(IParamValueQueue::addPoint, kUnknown, v3_param_value_queue, add_point);
    EXPECT_LAST(IParamValueQueue::addPoint, kUnknown, v3_param_value_queue);
    EXPECT_SLOT(IParameterChanges::getParameterCount, kUnknown, v3_param_changes, get_param_count);
    EXPECT_SLOT(IParameterChanges::getParameterData, kUnknown, v3_param_changes, get_param_data);
    EXPECT_SLOT(IParameterChanges::addParameterData, kUnknown, v3_param_changes, add_param_data);
    EXPECT_LAST(IParameterChanges::addParameterData, kUnknown, v3_param_changes);
    EXPECT_SLOT(IEventList::getEventCount, kUnknown, v3_event_list, get_event_count);
    EXPECT_SLOT(IEventList::getEvent, kUnknown, v3_event_list, get_event);
    EXPECT_SLOT(IEventList::addEvent, kUnknown, v3_event_list, add_event);
    EXPECT_LAST(IEventList::addEvent, kUnknown, v3_event_list);
}

// Of the interfaces here, IEditController alone counts from kBase, because it too inherits
// initialize and terminate.
TEST(VstCrossCheck, VtablesOfController) {
    using EC = v3_edit_controller;
    EXPECT_SLOT(IEditController::setComponentState, kBase, EC, set_component_state);
    EXPECT_SLOT(IEditController::setState, kBase, EC, set_state);
    EXPECT_SLOT(IEditController::getState, kBase, EC, get_state);
    EXPECT_SLOT(IEditController::getParameterCount, kBase, EC, get_parameter_count);
    EXPECT_SLOT(IEditController::getParameterInfo, kBase, EC, get_parameter_info);
    EXPECT_SLOT(IEditController::getParamStringByValue, kBase, EC, get_parameter_string_for_value);
    EXPECT_SLOT(IEditController::getParamValueByString, kBase, EC, get_parameter_value_for_string);
    EXPECT_SLOT(IEditController::normalizedParamToPlain, kBase, EC, normalised_parameter_to_plain);
    EXPECT_SLOT(IEditController::plainParamToNormalized, kBase, EC, plain_parameter_to_normalised);
    EXPECT_SLOT(IEditController::getParamNormalized, kBase, EC, get_parameter_normalised);
    EXPECT_SLOT(IEditController::setParamNormalized, kBase, EC, set_parameter_normalised);
    EXPECT_SLOT(IEditController::setComponentHandler, kBase, EC, set_component_handler);
    EXPECT_SLOT(IEditController::createView, kBase, EC, create_view);
    EXPECT_LAST(IEditController::createView, kBase, EC);

    using CH = v3_component_handler;
    EXPECT_SLOT(IComponentHandler::beginEdit, kUnknown, CH, begin_edit);
    EXPECT_SLOT(IComponentHandler::performEdit, kUnknown, CH, perform_edit);
    EXPECT_SLOT(IComponentHandler::endEdit, kUnknown, CH, end_edit);
    EXPECT_SLOT(IComponentHandler::restartComponent, kUnknown, CH, restart_component);
    EXPECT_LAST(IComponentHandler::restartComponent, kUnknown, CH);
    using CH2 = v3_component_handler2;
    // Counting from kUnknown again shows that this is a separate interface beside
    // IComponentHandler, not an extension of it as the numbered factory interfaces are. A caller
    // has to query for it and cannot read on past restartComponent.
    EXPECT_SLOT(IComponentHandler2::setDirty, kUnknown, CH2, set_dirty);
    EXPECT_SLOT(IComponentHandler2::requestOpenEditor, kUnknown, CH2, request_open_editor);
    EXPECT_SLOT(IComponentHandler2::startGroupEdit, kUnknown, CH2, start_group_edit);
    EXPECT_SLOT(IComponentHandler2::finishGroupEdit, kUnknown, CH2, finish_group_edit);
    EXPECT_LAST(IComponentHandler2::finishGroupEdit, kUnknown, CH2);

    EXPECT_SLOT(IConnectionPoint::connect, kUnknown, v3_connection_point, connect);
    EXPECT_SLOT(IConnectionPoint::disconnect, kUnknown, v3_connection_point, disconnect);
    EXPECT_SLOT(IConnectionPoint::notify, kUnknown, v3_connection_point, notify);
    EXPECT_LAST(IConnectionPoint::notify, kUnknown, v3_connection_point);

    using UI = v3_unit_information;
    EXPECT_SLOT(IUnitInfo::getUnitCount, kUnknown, UI, get_unit_count);
    EXPECT_SLOT(IUnitInfo::getUnitInfo, kUnknown, UI, get_unit_info);
    EXPECT_SLOT(IUnitInfo::getProgramListCount, kUnknown, UI, get_program_list_count);
    EXPECT_SLOT(IUnitInfo::getProgramListInfo, kUnknown, UI, get_program_list_info);
    EXPECT_SLOT(IUnitInfo::getProgramName, kUnknown, UI, get_program_name);
    EXPECT_SLOT(IUnitInfo::getProgramInfo, kUnknown, UI, get_program_info);
    EXPECT_SLOT(IUnitInfo::hasProgramPitchNames, kUnknown, UI, has_program_pitch_names);
    EXPECT_SLOT(IUnitInfo::getProgramPitchName, kUnknown, UI, get_program_pitch_name);
    EXPECT_SLOT(IUnitInfo::getSelectedUnit, kUnknown, UI, get_selected_unit);
    EXPECT_SLOT(IUnitInfo::selectUnit, kUnknown, UI, select_unit);
    EXPECT_SLOT(IUnitInfo::getUnitByBus, kUnknown, UI, get_unit_by_bus);
    EXPECT_SLOT(IUnitInfo::setUnitProgramData, kUnknown, UI, set_unit_program_data);
    EXPECT_LAST(IUnitInfo::setUnitProgramData, kUnknown, UI);
}

// The view has twelve methods of its own after the three inherited ones, so its table closes at 15
// slots. The small interfaces below it complete the set used for resizing, scaling and the Linux
// run loop.
TEST(VstCrossCheck, VtablesOfView) {
    using PV = v3_plugin_view;
    EXPECT_SLOT(IPlugView::isPlatformTypeSupported, kUnknown, PV, is_platform_type_supported);
    EXPECT_SLOT(IPlugView::attached, kUnknown, PV, attached);
    EXPECT_SLOT(IPlugView::removed, kUnknown, PV, removed);
    EXPECT_SLOT(IPlugView::onWheel, kUnknown, PV, on_wheel);
    EXPECT_SLOT(IPlugView::onKeyDown, kUnknown, PV, on_key_down);
    EXPECT_SLOT(IPlugView::onKeyUp, kUnknown, PV, on_key_up);
    EXPECT_SLOT(IPlugView::getSize, kUnknown, PV, get_size);
    EXPECT_SLOT(IPlugView::onSize, kUnknown, PV, on_size);
    EXPECT_SLOT(IPlugView::onFocus, kUnknown, PV, on_focus);
    EXPECT_SLOT(IPlugView::setFrame, kUnknown, PV, set_frame);
    EXPECT_SLOT(IPlugView::canResize, kUnknown, PV, can_resize);
    EXPECT_SLOT(IPlugView::checkSizeConstraint, kUnknown, PV, check_size_constraint);
    EXPECT_LAST(IPlugView::checkSizeConstraint, kUnknown, PV);

    EXPECT_SLOT(IPlugFrame::resizeView, kUnknown, v3_plugin_frame, resize_view);
    EXPECT_LAST(IPlugFrame::resizeView, kUnknown, v3_plugin_frame);
    EXPECT_SLOT(IPlugViewContentScaleSupport::setContentScaleFactor, kUnknown,
                v3_plugin_view_content_scale, set_content_scale_factor);
    EXPECT_LAST(IPlugViewContentScaleSupport::setContentScaleFactor, kUnknown,
                v3_plugin_view_content_scale);
    EXPECT_SLOT(IEventHandler::onFDIsSet, kUnknown, v3_event_handler, on_fd_is_set);
    EXPECT_LAST(IEventHandler::onFDIsSet, kUnknown, v3_event_handler);
    EXPECT_SLOT(ITimerHandler::onTimer, kUnknown, v3_timer_handler, on_timer);
    EXPECT_LAST(ITimerHandler::onTimer, kUnknown, v3_timer_handler);
    EXPECT_SLOT(IRunLoop::registerEventHandler, kUnknown, v3_run_loop, register_event_handler);
    EXPECT_SLOT(IRunLoop::unregisterEventHandler, kUnknown, v3_run_loop, unregister_event_handler);
    EXPECT_SLOT(IRunLoop::registerTimer, kUnknown, v3_run_loop, register_timer);
    EXPECT_SLOT(IRunLoop::unregisterTimer, kUnknown, v3_run_loop, unregister_timer);
    EXPECT_LAST(IRunLoop::unregisterTimer, kUnknown, v3_run_loop);
}

// Result codes, flags and enumerators cross the binary interface as plain integers, so the
// compiler cannot notice a mismatch between the two descriptions.
TEST(VstCrossCheck, Constants) {
    EXPECT_EQ(v::kNoInterface, V3_NO_INTERFACE);
    EXPECT_EQ(v::kResultOk, V3_OK);
    // In VST3 this has the same value as kResultOk, which is why the host test below can compare
    // the answer to a yes-or-no question with V3_OK.
    EXPECT_EQ(v::kResultTrue, V3_TRUE);
    EXPECT_EQ(v::kResultFalse, V3_FALSE);
    EXPECT_EQ(v::kInvalidArgument, V3_INVALID_ARG);
    EXPECT_EQ(v::kNotImplemented, V3_NOT_IMPLEMENTED);
    EXPECT_EQ(v::kInternalError, V3_INTERNAL_ERR);
    EXPECT_EQ(v::kNotInitialized, V3_NOT_INITIALIZED);
    EXPECT_EQ(v::kOutOfMemory, V3_NOMEM);
    // The casts bring the C constants to our unsigned 64-bit type, so the comparison does not mix
    // signed and unsigned operands.
    EXPECT_EQ(v::kSpeakerL, static_cast<v::uint64>(V3_SPEAKER_L));
    EXPECT_EQ(v::kSpeakerR, static_cast<v::uint64>(V3_SPEAKER_R));
    EXPECT_EQ(v::kSpeakerC, static_cast<v::uint64>(V3_SPEAKER_C));
    EXPECT_EQ(v::kSpeakerM, static_cast<v::uint64>(V3_SPEAKER_M));
    EXPECT_EQ(v::kSample32, V3_SAMPLE_32);
    EXPECT_EQ(v::kSample64, V3_SAMPLE_64);
    EXPECT_EQ(v::kRealtime, V3_REALTIME);
    EXPECT_EQ(v::kOffline, V3_OFFLINE);
    EXPECT_EQ(v::kAudio, V3_AUDIO);
    EXPECT_EQ(v::kEvent, V3_EVENT);
    EXPECT_EQ(v::kInput, V3_INPUT);
    EXPECT_EQ(v::kOutput, V3_OUTPUT);
    EXPECT_EQ(v::kMain, V3_MAIN);
    EXPECT_EQ(v::kAux, V3_AUX);
    EXPECT_EQ(v::BusInfo::kDefaultActive, static_cast<v::uint32>(V3_DEFAULT_ACTIVE));
    EXPECT_EQ(v::kOfflineProcessing, V3_OFFLINE_PROCESSING);
    EXPECT_EQ(v::ParameterInfo::kCanAutomate, V3_PARAM_CAN_AUTOMATE);
    EXPECT_EQ(v::ParameterInfo::kIsList, V3_PARAM_IS_LIST);
    EXPECT_EQ(v::ParameterInfo::kIsBypass, V3_PARAM_IS_BYPASS);
    EXPECT_EQ(v::ParameterInfo::kIsReadOnly, V3_PARAM_READ_ONLY);
    EXPECT_EQ(v::kLatencyChanged, V3_RESTART_LATENCY_CHANGED);
    EXPECT_EQ(v::kRoutingInfoChanged, V3_RESTART_ROUTING_INFO_CHANGED);
    // The platform type is passed as a string, so its characters are compared; the two pointers
    // may well differ.
    EXPECT_STREQ(v::kPlatformTypeX11EmbedWindowID, V3_VIEW_PLATFORM_TYPE_X11);
}

// --- Calls made the way a C host makes them: through the C description's
// function tables, with the object as the first argument.

int gLiveGains = 0;

// Smallest useful plug-in for the host test: component, processor and controller in one object,
// stereo in and out, one gain parameter. The parameter has ID 3 but list index 0, so code that
// confuses index and ID fails. The constructor and destructor keep gLiveGains equal to the number
// of live objects, which exposes a leaked reference.
class Gain : public v::SingleComponentEffect {
public:
    Gain() { ++gLiveGains; }
    ~Gain() override { --gLiveGains; }

    // The object reaches FUnknown through several interfaces, so a direct conversion would be
    // ambiguous; going through IAudioProcessor picks one path. The returned pointer is therefore
    // not yet the IComponent pointer a caller may want, and that one has to come from
    // queryInterface.
    static v::FUnknown* create(void*) { return static_cast<v::IAudioProcessor*>(new Gain()); }

    // The base class goes first, and its error is passed on before any bus or parameter is added.
    // Until this has succeeded there is no parameter 3, which process() relies on.
    v::tresult initialize(v::FUnknown* context) override {
        const v::tresult r = SingleComponentEffect::initialize(context);
        if (r != v::kResultOk) {
            return r;
        }
        addAudioInput(u"In", v::SpeakerArr::kStereo);
        addAudioOutput(u"Out", v::SpeakerArr::kStereo);
        // Arguments after the unit are minimum, maximum and default. A plain default of 1 in the
        // range 0 to 4 is (1 - 0) / (4 - 0) = 0.25 normalized, the value the host test expects.
        parameters.addParameter(new v::RangeParameter(u"Gain", 3, u"x", 0.0, 4.0, 1.0));
        return v::kResultOk;
    }

    // Scales the whole block by one gain, taken from the stored parameter unless the host sends a
    // change. The caller must supply one input and one output bus with 32-bit buffers, and at
    // least as many input as output channels.
    v::tresult process(v::ProcessData& data) override {
        // Normalized 0 to 1 maps to gain 0 to 4, the range given in initialize(). The untouched
        // default of 0.25 yields a gain of 1.
        double g = parameters.getParameter(3)->getNormalized() * 4.0;
        // A host may pass no change list at all, so the pointer is tested before the count. Just
        // the first queue is looked at.
        if (data.inputParameterChanges != nullptr &&
            data.inputParameterChanges->getParameterCount() > 0) {
            v::IParamValueQueue* q = data.inputParameterChanges->getParameterData(0);
            v::int32 offset = 0;
            double value = 0;
            // The order matters: the null test guards the two calls, and value is used only once
            // getPoint reports success. The first point's value replaces the gain for the entire
            // block; its sample offset is not applied and the stored parameter is left as it was.
            if (q != nullptr && q->getParameterId() == 3 &&
                q->getPoint(0, offset, value) == v::kResultTrue) {
                g = value * 4.0;
            }
        }
        for (v::int32 c = 0; c < data.outputs[0].numChannels; ++c) {
            for (v::int32 i = 0; i < data.numSamples; ++i) {
                // The product is computed in double because g is a double, then narrowed to the
                // float buffer.
                data.outputs[0].channelBuffers32[c][i] =
                    static_cast<float>(data.inputs[0].channelBuffers32[c][i] * g);
            }
        }
        return v::kResultOk;
    }
};

// Turns a zero-terminated C string of 16-bit units into a std::u16string that can be compared with
// u"" literals. The pointer must not be null and the terminator must be present, since there is no
// length limit.
std::u16string fromC(const int16_t* s) {
    std::u16string out;
    for (; *s != 0; ++s) {
        // The C side stores units as signed integers. The cast restores the unsigned value modulo
        // 65536, so -1 becomes 0xFFFF.
        out.push_back(static_cast<char16_t>(*s));
    }
    return out;
}

// Walks one plug-in through its whole life: register, create, initialize, process, edit, release.
// Calls on the objects go through the C tables, so a wrong slot, layout or calling convention
// shows up as a wrong result or a crash. ASSERT is used where later steps need the outcome, such
// as a pointer that is about to be followed.
TEST(VstCrossCheck, ACHostDrivesOurObjectsThroughTheCTables) {
    v::PFactoryInfo info{};
    v::copyString8(info.vendor, v::PFactoryInfo::kNameSize, "Zelvane");
    info.flags = v::PFactoryInfo::kUnicode;
    // The smart pointer keeps the factory alive to the end of the test. The raw pointer f taken
    // from it below adds no reference and must not be released.
    auto factory = v::owned<v::CPluginFactory>(info);
    const v::Uid cid(0x0A0B0C0D, 1, 2, 3);
    v::PClassInfo2 cls{};
    std::memcpy(cls.cid, cid.bytes(), 16);
    cls.cardinality = v::kManyInstances;
    v::copyString8(cls.category, v::PClassInfo2::kCategorySize, v::kVstAudioEffectClass);
    v::copyString8(cls.name, v::PClassInfo2::kNameSize, "Gain");
    ASSERT_TRUE(factory->registerClass(&cls, &Gain::create));

    // The factory.
    void* f = static_cast<v::IPluginFactory*>(factory.get());
    // The first word of an interface object is its table pointer, so reading f as a pointer to a
    // pointer yields the table. The cast to IPluginFactory before the conversion to void* matters,
    // because void* permits no later address adjustment. The v2 and v3 parts are reachable from
    // this pointer because the later interfaces extend the same table.
    auto* ft = *static_cast<v3_plugin_factory_cpp**>(f);
    EXPECT_EQ(ft->v1.num_classes(f), 1);
    v3_factory_info fi{};
    ASSERT_EQ(ft->v1.get_factory_info(f, &fi), V3_OK);
    EXPECT_STREQ(fi.vendor, "Zelvane");
    // This is kUnicode, bit 4, as set in the info above.
    EXPECT_EQ(fi.flags, 0x10);
    v3_class_info_2 ci{};
    ASSERT_EQ(ft->v2.get_class_info_2(f, 0, &ci), V3_OK);
    EXPECT_STREQ(ci.category, "Audio Module Class");
    // kManyInstances as a raw number, the largest signed 32-bit value.
    EXPECT_EQ(ci.cardinality, 0x7FFFFFFF);
    v3_class_info_3 cw{};
    ASSERT_EQ(ft->v3.get_class_info_utf16(f, 0, &cw), V3_OK);
    // The class was registered with an 8-bit name, so this shows that the factory supplies the
    // UTF-16 form itself.
    EXPECT_EQ(fromC(cw.name), u"Gain");
    void* inst = nullptr;
    // Uses the class ID that the factory just reported, so the ID makes a full round trip. Asking
    // for the component interface decides which table inst points to, and the cast to
    // v3_component_cpp below depends on that.
    ASSERT_EQ(ft->v1.create_instance(f, ci.class_id, v3_component_iid, &inst), V3_OK);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(gLiveGains, 1);

    // The component.
    auto* ct = *static_cast<v3_component_cpp**>(inst);
    // The component has to accept a null host context. This call must precede the bus queries,
    // because the buses are added in initialize().
    ASSERT_EQ(ct->base.initialize(inst, nullptr), V3_OK);
    EXPECT_EQ(ct->comp.get_bus_count(inst, V3_AUDIO, V3_OUTPUT), 1);
    v3_bus_info bus{};
    ASSERT_EQ(ct->comp.get_bus_info(inst, V3_AUDIO, V3_OUTPUT, 0, &bus), V3_OK);
    EXPECT_EQ(bus.channel_count, 2);
    EXPECT_EQ(fromC(bus.bus_name), u"Out");
    // Gain passes no flags when it adds its bus, so this checks the default.
    EXPECT_EQ(bus.flags, static_cast<uint32_t>(V3_DEFAULT_ACTIVE));
    // With one output bus, index 1 is the first one out of range.
    EXPECT_EQ(ct->comp.get_bus_info(inst, V3_AUDIO, V3_OUTPUT, 1, &bus), V3_INVALID_ARG);
    v3_tuid controller{};
    // A component with a separate controller would report its class here. This object is its own
    // controller, reached through query_interface further down.
    EXPECT_EQ(ct->comp.get_controller_class_id(inst, controller), V3_NOT_IMPLEMENTED);
    EXPECT_EQ(ct->comp.set_active(inst, 1), V3_OK);

    // The processor, reached by query_interface.
    void* proc = nullptr;
    // A successful query adds a reference that must be given back, and proc may be a different
    // address from inst. Calls through a table must pass the pointer that table was read from.
    ASSERT_EQ(ct->query_interface(inst, v3_audio_processor_iid, &proc), V3_OK);
    auto* pt = *static_cast<v3_audio_processor_cpp**>(proc);
    EXPECT_EQ(pt->proc.can_process_sample_size(proc, V3_SAMPLE_32), V3_OK);
    // Gain handles 32-bit buffers alone, and refusing the 64-bit format is what keeps a host from
    // sending them.
    EXPECT_EQ(pt->proc.can_process_sample_size(proc, V3_SAMPLE_64), V3_FALSE);
    v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, 8, 48000.0};
    EXPECT_EQ(pt->proc.setup_processing(proc, &setup), V3_OK);
    v3_speaker_arrangement arr = 0;
    ASSERT_EQ(pt->proc.get_bus_arrangement(proc, V3_INPUT, 0, &arr), V3_OK);
    // An arrangement is a bit set with one bit per speaker, so stereo is the left and right bits
    // combined.
    EXPECT_EQ(arr, static_cast<v3_speaker_arrangement>(V3_SPEAKER_L | V3_SPEAKER_R));
    // The outputs start at zero, so a process() that wrote nothing could not meet the nonzero
    // values expected below.
    float inL[8], inR[8], outL[8] = {}, outR[8] = {};
    for (int i = 0; i < 8; ++i) {
        // These samples and the gain are exact in binary, which allows EXPECT_EQ on floats without
        // a tolerance.
        inL[i] = 0.5f;
        inR[i] = -0.25f;
    }
    float* ins[2] = {inL, inR};
    float* outs[2] = {outL, outR};
    v3_audio_bus_buffers inBus{};
    inBus.num_channels = 2;
    inBus.channel_buffers_32 = ins;
    v3_audio_bus_buffers outBus{};
    outBus.num_channels = 2;
    outBus.channel_buffers_32 = outs;
    zel::testhost::ParameterChanges changes;
    // The stored parameter is still at its default, gain 1. Sending 0.5 gives 0.5 * 4 = 2, so the
    // result shows whether the change list was read: the left channel would stay at 0.5 if it were
    // ignored.
    changes.addPoint(3, 0, 0.5); // gain 2
    // Zero initialization leaves the event lists, the output changes and the process context null,
    // all of which are optional for this effect.
    v3_process_data data{};
    data.process_mode = V3_REALTIME;
    data.symbolic_sample_size = V3_SAMPLE_32;
    data.nframes = 8;
    data.num_input_buses = 1;
    data.num_output_buses = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    // A C host passes its list as a pointer to the object's table pointer.
    data.input_params =
        reinterpret_cast<v3_param_changes**>(static_cast<v::IParameterChanges*>(&changes));
    ASSERT_EQ(pt->proc.process(proc, &data), V3_OK);
    // 0.5 * 2 = 1 and -0.25 * 2 = -0.5. Looking at the last sample on the left and the first on
    // the right covers both ends of the block and would reveal swapped channels.
    EXPECT_EQ(outL[7], 1.0f);
    EXPECT_EQ(outR[0], -0.5f);
    EXPECT_EQ(pt->proc.get_latency_samples(proc), 0u);
    EXPECT_EQ(pt->proc.get_tail_samples(proc), 0u);

    // The controller side of the same object.
    void* ctrl = nullptr;
    ASSERT_EQ(ct->query_interface(inst, v3_edit_controller_iid, &ctrl), V3_OK);
    auto* et = *static_cast<v3_edit_controller_cpp**>(ctrl);
    EXPECT_EQ(et->ctrl.get_parameter_count(ctrl), 1);
    v3_param_info pi{};
    ASSERT_EQ(et->ctrl.get_parameter_info(ctrl, 0, &pi), V3_OK);
    // The record was requested by index 0 but reports ID 3; the calls that follow take the ID.
    EXPECT_EQ(pi.param_id, 3u);
    EXPECT_EQ(fromC(pi.title), u"Gain");
    EXPECT_EQ(fromC(pi.units), u"x");
    EXPECT_EQ(pi.default_normalised_value, 0.25);
    EXPECT_EQ(pi.flags, V3_PARAM_CAN_AUTOMATE);
    // The setter and getter work on normalized values; the plain value is a separate conversion,
    // 0.75 * 4 = 3.
    EXPECT_EQ(et->ctrl.set_parameter_normalised(ctrl, 3, 0.75), V3_OK);
    EXPECT_EQ(et->ctrl.get_parameter_normalised(ctrl, 3), 0.75);
    EXPECT_EQ(et->ctrl.normalised_parameter_to_plain(ctrl, 3, 0.75), 3.0);
    v3_str_128 text{};
    // Formats the value passed in, not the stored one: 0.5 * 4 gives "2.0000", whereas the stored
    // 0.75 would give "3.0000".
    ASSERT_EQ(et->ctrl.get_parameter_string_for_value(ctrl, 3, 0.5, text), V3_OK);
    EXPECT_EQ(fromC(text), u"2.0000");
    // Gain supplies no editor, and a null view is how the host learns that.
    EXPECT_EQ(et->ctrl.create_view(ctrl, "editor"), nullptr);

    // A stream of ours, called the C way.
    auto stream = v::owned<zel::testhost::MemoryStream>();
    void* st = static_cast<v::IBStream*>(stream.get());
    // The C struct for the stream leaves out the inherited methods, so this puts the three base
    // slots in front, the same arithmetic as kUnknown in the slot checks.
    struct BStreamTable {
        v3_funknown unknown;
        v3_bstream stream;
    };
    auto* stt = *static_cast<BStreamTable**>(st);
    char bytes[3] = {7, 8, 9};
    int32_t n = 0;
    EXPECT_EQ(stt->stream.write(st, bytes, 3, &n), V3_OK);
    EXPECT_EQ(n, 3);
    // Starts at a value no position can have, so a tell() that succeeded without writing its
    // result would be noticed.
    int64_t pos = -1;
    EXPECT_EQ(stt->stream.tell(st, &pos), V3_OK);
    EXPECT_EQ(pos, 3);
    // Mode 0 seeks from the start. Without this rewind the read would begin behind the three bytes
    // just written.
    EXPECT_EQ(stt->stream.seek(st, 0, 0, &pos), V3_OK);
    char back[3] = {};
    EXPECT_EQ(stt->stream.read(st, back, 3, &n), V3_OK);
    EXPECT_EQ(back[2], 9);

    // Release everything the C way.
    EXPECT_EQ(ct->comp.set_active(inst, 0), V3_OK);
    EXPECT_EQ(ct->base.terminate(inst), V3_OK);
    // The test holds three references to one object: from create_instance and from the two
    // queries. They share a single count although they are released through different tables, so
    // the third release must return 0.
    et->unref(ctrl);
    pt->unref(proc);
    EXPECT_EQ(ct->unref(inst), 0u);
    // Confirms that the destructor really ran, which a returned count of 0 alone does not prove.
    EXPECT_EQ(gLiveGains, 0);
}

} // namespace
