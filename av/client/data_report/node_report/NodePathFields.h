/*
 * Maps each path message type to two constant tables of setter pointers, one for node times and
 * one for node return codes. Code that handles a path can then loop over node indices instead of
 * naming fields: entry i of kTimes and entry i of kRetCodes belong to the same node, and calling
 * them through a message object fills it. The tables hold no state and need no set-up. The path id
 * has no entry, so it must be set separately.
 */
#pragma once
// Internal to the node report: the path messages' setters in field order, so a path record
// fills its message directly. Every path message has one layout: field 1 the path id, fields
// 2..N+1 the node times, fields N+2..2N+1 the node return codes, in node order.

#include <cstdint>

#include "proto/avclient/node_report.pb.h"

namespace morvane::av::node_path {

// Declared but not defined, so using a message type that has no table stops the build instead of
// sending an empty path. A new path message needs its own specialisation here.
template <typename Message>
struct PathFields;

// Eight nodes, so by the layout above the times take fields 2 to 9 and the return codes fields 10
// to 17.
template <>
struct PathFields<brisa::node::report::path_start_context> {
  using M = brisa::node::report::path_start_context;
  // The array length comes from the list, so a new node needs no count changed, only an entry at
  // the same position in both tables. The pointer type fixes the argument as 64-bit; if the proto
  // field's type changed, the build would fail here.
  static constexpr void (M::*kTimes[])(std::uint64_t) = {
      &M::set_time_start,
      &M::set_time_read_web_config_start,
      &M::set_time_send_update_cmd_start,
      &M::set_time_send_update_cmd_end,
      &M::set_time_process_updated_web_config_end,
      &M::set_time_net_channel_init_start,
      &M::set_time_net_channel_init_end,
      &M::set_time_end,
  };
  // Return codes are 32-bit, so the compiler rejects a time setter placed in this table. It cannot
  // notice two entries in the wrong order: that would build and put codes on the wrong nodes.
  static constexpr void (M::*kRetCodes[])(std::uint32_t) = {
      &M::set_ret_start,
      &M::set_ret_read_web_config_start,
      &M::set_ret_send_update_cmd_start,
      &M::set_ret_send_update_cmd_end,
      &M::set_ret_process_updated_web_config_end,
      &M::set_ret_net_channel_init_start,
      &M::set_ret_net_channel_init_end,
      &M::set_ret_end,
  };
};

template <>
struct PathFields<brisa::node::report::path_enter_room> {
  using M = brisa::node::report::path_enter_room;
  // The 18 nodes are nested steps, not a flat list: the auth key request encloses the app
  // command's start and end, and the enter room request encloses both the connect pair and the
  // command pair. A start and its end may therefore be several indices apart.
  static constexpr void (M::*kTimes[])(std::uint64_t) = {
      &M::set_time_start,
      &M::set_time_request_auth_key_and_int_svr_conn_info_start,
      &M::set_time_net_channel_send_app_cmd_start,
      &M::set_time_net_channel_send_app_cmd_end,
      &M::set_time_request_auth_key_and_int_svr_conn_info_end,
      &M::set_time_init_zuruv_core_start,
      &M::set_time_init_zuruv_core_end,
      &M::set_time_init_audio_device_start,
      &M::set_time_init_audio_device_end,
      &M::set_time_init_video_device_start,
      &M::set_time_init_video_device_end,
      &M::set_time_request_enter_room_start,
      &M::set_time_connect_start,
      &M::set_time_connect_end,
      &M::set_time_send_request_enter_room_cmd_start,
      &M::set_time_send_request_enter_room_cmd_end,
      &M::set_time_request_enter_room_end,
      &M::set_time_end,
  };
  // Must keep the order of kTimes above. Index 12, for example, is connect_start in both tables.
  static constexpr void (M::*kRetCodes[])(std::uint32_t) = {
      &M::set_ret_start,
      &M::set_ret_request_auth_key_and_int_svr_conn_info_start,
      &M::set_ret_net_channel_send_app_cmd_start,
      &M::set_ret_net_channel_send_app_cmd_end,
      &M::set_ret_request_auth_key_and_int_svr_conn_info_end,
      &M::set_ret_init_zuruv_core_start,
      &M::set_ret_init_zuruv_core_end,
      &M::set_ret_init_audio_device_start,
      &M::set_ret_init_audio_device_end,
      &M::set_ret_init_video_device_start,
      &M::set_ret_init_video_device_end,
      &M::set_ret_request_enter_room_start,
      &M::set_ret_connect_start,
      &M::set_ret_connect_end,
      &M::set_ret_send_request_enter_room_cmd_start,
      &M::set_ret_send_request_enter_room_cmd_end,
      &M::set_ret_request_enter_room_end,
      &M::set_ret_end,
  };
};

template <>
struct PathFields<brisa::node::report::path_recv_fcvf> {
  using M = brisa::node::report::path_recv_fcvf;
  // Six nodes. Apart from the first and last these are single events rather than start and end
  // pairs, so the time between neighbours is the length of a stage.
  static constexpr void (M::*kTimes[])(std::uint64_t) = {
      &M::set_time_start,
      &M::set_time_recv_first_udt_pkg,
      &M::set_time_send_first_pkg_to_dec,
      &M::set_time_decode_first_frame_end,
      &M::set_time_discard_first_frame,
      &M::set_time_end,
  };
  static constexpr void (M::*kRetCodes[])(std::uint32_t) = {
      &M::set_ret_start,
      &M::set_ret_recv_first_udt_pkg,
      &M::set_ret_send_first_pkg_to_dec,
      &M::set_ret_decode_first_frame_end,
      &M::set_ret_discard_first_frame,
      &M::set_ret_end,
  };
};

template <>
struct PathFields<brisa::node::report::path_notify_semi_arcv_id_list> {
  using M = brisa::node::report::path_notify_semi_arcv_id_list;
  // Four nodes, with the id conversion's start and end at indices 1 and 2.
  static constexpr void (M::*kTimes[])(std::uint64_t) = {
      &M::set_time_start,
      &M::set_time_tinyid_to_id_start,
      &M::set_time_tinyid_to_id_end,
      &M::set_time_end,
  };
  static constexpr void (M::*kRetCodes[])(std::uint32_t) = {
      &M::set_ret_start,
      &M::set_ret_tinyid_to_id_start,
      &M::set_ret_tinyid_to_id_end,
      &M::set_ret_end,
  };
};

template <>
struct PathFields<brisa::node::report::path_request_camera_view> {
  using M = brisa::node::report::path_request_camera_view;
  // Has the same four-node shape as the table before it, but the setters belong to another message
  // class, so the tables cannot be shared.
  static constexpr void (M::*kTimes[])(std::uint64_t) = {
      &M::set_time_start,
      &M::set_time_send_request_cmd_start,
      &M::set_time_send_request_cmd_end,
      &M::set_time_end,
  };
  static constexpr void (M::*kRetCodes[])(std::uint32_t) = {
      &M::set_ret_start,
      &M::set_ret_send_request_cmd_start,
      &M::set_ret_send_request_cmd_end,
      &M::set_ret_end,
  };
};

template <>
struct PathFields<brisa::node::report::path_exit_room> {
  using M = brisa::node::report::path_exit_room;
  // Twelve nodes. The exit request encloses the sending of its command, then audio, video and core
  // are shut down in turn. The core comes last here, while the enter path starts it before the
  // devices.
  static constexpr void (M::*kTimes[])(std::uint64_t) = {
      &M::set_time_start,
      &M::set_time_request_exit_room_start,
      &M::set_time_send_request_exit_room_cmd_start,
      &M::set_time_send_request_exit_room_cmd_end,
      &M::set_time_request_exit_room_end,
      &M::set_time_uninit_audio_device_start,
      &M::set_time_uninit_audio_device_end,
      &M::set_time_uninit_video_device_start,
      &M::set_time_uninit_video_device_end,
      &M::set_time_uninit_zuruv_core_start,
      &M::set_time_uninit_zuruv_core_end,
      &M::set_time_end,
  };
  // With twelve nodes the codes begin at field 14, right after the last time in field 13.
  static constexpr void (M::*kRetCodes[])(std::uint32_t) = {
      &M::set_ret_start,
      &M::set_ret_request_exit_room_start,
      &M::set_ret_send_request_exit_room_cmd_start,
      &M::set_ret_send_request_exit_room_cmd_end,
      &M::set_ret_request_exit_room_end,
      &M::set_ret_uninit_audio_device_start,
      &M::set_ret_uninit_audio_device_end,
      &M::set_ret_uninit_video_device_start,
      &M::set_ret_uninit_video_device_end,
      &M::set_ret_uninit_zuruv_core_start,
      &M::set_ret_uninit_zuruv_core_end,
      &M::set_ret_end,
  };
};

template <>
struct PathFields<brisa::node::report::path_stop_context> {
  using M = brisa::node::report::path_stop_context;
  // The smallest path, with a start and an end only. Loops over the tables should take their
  // length from the array, as it runs from 2 here to 18 for entering a room.
  static constexpr void (M::*kTimes[])(std::uint64_t) = {
      &M::set_time_start,
      &M::set_time_end,
  };
  static constexpr void (M::*kRetCodes[])(std::uint32_t) = {
      &M::set_ret_start,
      &M::set_ret_end,
  };
};

}  // namespace morvane::av::node_path
